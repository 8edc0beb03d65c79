// deskhand_kde_bench: deskhand on KDE Plasma from the host's side, beside a
// minimal client doing the same work with KWin's fake input (one request and
// a round trip per event), driven over the same pipes with the same request
// lines (this program itself, run with --minimal). Run it in a private KWin
// world that authorises both programs:
//   tests/kde-session.sh --authorize deskhand_kde_bench --authorize deskhand -- deskhand_kde_bench
//
//   deskhand_kde_bench [--smoke] [--program PATH]
//
// Prints a Markdown table of medians on standard output.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "beside_minimal.h"
#include "protocols/fake-input-client.h"

namespace {

using bench::Clock;
using bench::Deskhand;
using bench::median;
using bench::Row;
using bench::secondsSince;

// ---- the minimal client: what any program must do to move and type ----
struct Minimal {
  wl_display* display = nullptr;
  org_kde_kwin_fake_input* input = nullptr;

  ~Minimal() {
    if (input != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input));
    if (display != nullptr) wl_display_disconnect(display);
  }

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto& self = *static_cast<Minimal*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
      self.input = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}

  bool open() {
    display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener kListener = {global, globalRemove};
    wl_registry_add_listener(registry, &kListener, this);
    const bool found = wl_display_roundtrip(display) >= 0 && input != nullptr;
    wl_registry_destroy(registry);
    if (!found) return false;
    org_kde_kwin_fake_input_authenticate(input, "deskhand bench", "the minimal client");
    return wl_display_roundtrip(display) >= 0;
  }

  void move(int x, int y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(x), wl_fixed_from_int(y));
    wl_display_roundtrip(display);
  }
  void toggle(uint32_t code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(
        input, code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display);
  }
};

int numberAfter(const std::string& line, const char* key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::strlen(key));
}

// The minimal client behind pipes: each request line acted on, then a line
// back. Only the moves and the "x" key toggles the bench sends are known.
int serveMinimal() {
  Minimal minimal;
  if (!minimal.open()) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find("MoveMouse") != std::string::npos) {
      minimal.move(numberAfter(line, "\"x\":"), numberAfter(line, "\"y\":"));
    } else if (line.find("KeyToggle") != std::string::npos) {
      minimal.toggle(KEY_X, line.find("\"down\":\"down\"") != std::string::npos);
    }
    std::cout << "{\"id\":" << numberAfter(line, "\"id\":") << "}\n" << std::flush;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::string program = DESKHAND_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") smoke = true;
    if (arg == "--program" && i + 1 < argc) program = argv[++i];
    if (arg == "--minimal") return serveMinimal();
  }
  const int moves = smoke ? 20 : 2000;
  const int keys = smoke ? 20 : 2000;
  const int rounds = smoke ? 1 : 6;

  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  Deskhand minimal(std::vector<std::string>{
      std::string(self, length > 0 ? static_cast<size_t>(length) : 0), "--minimal"});
  if (!minimal.child.started() || !minimal.request(R"({"commandText":"AreWeAwake"})")) {
    std::cerr << "kde bench: KWin offers this program no fake input (authorise it)\n";
    return 1;
  }
  Deskhand deskhand(program);
  if (!deskhand.child.started() || !deskhand.request(R"({"commandText":"AreWeAwake"})")) {
    std::cerr << "kde bench: deskhand did not start\n";
    return 1;
  }

  std::vector<double> deskAwake, deskMove, minMove, deskKey, minKey, deskPointer, deskWindow;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < moves; ++i) deskhand.request(R"({"commandText":"AreWeAwake"})");
    deskAwake.push_back(secondsSince(start) * 1e6 / moves);
    // Which side goes first alternates by round, so KWin's own pace falls on
    // both alike.
    const auto deskhandMoves = [&] {
      const auto begin = Clock::now();
      for (int i = 0; i < moves; ++i) {
        deskhand.request(R"({"commandText":"MoveMouse","x":)" + std::to_string(100 + i % 500) +
                         R"(,"y":)" + std::to_string(100 + i % 300) + "}");
      }
      deskMove.push_back(secondsSince(begin) * 1e6 / moves);
    };
    const auto minimalMoves = [&] {
      const auto begin = Clock::now();
      for (int i = 0; i < moves; ++i) {
        minimal.request(R"({"commandText":"MoveMouse","x":)" + std::to_string(100 + i % 500) +
                        R"(,"y":)" + std::to_string(100 + i % 300) + "}");
      }
      minMove.push_back(secondsSince(begin) * 1e6 / moves);
    };
    const auto deskhandKeys = [&] {
      const auto begin = Clock::now();
      for (int i = 0; i < keys; ++i) {
        deskhand.request(R"({"commandText":"KeyToggle","key":"x","down":"down"})");
        deskhand.request(R"({"commandText":"KeyToggle","key":"x","down":"up"})");
      }
      deskKey.push_back(secondsSince(begin) * 1e6 / keys);
    };
    const auto minimalKeys = [&] {
      const auto begin = Clock::now();
      for (int i = 0; i < keys; ++i) {
        minimal.request(R"({"commandText":"KeyToggle","key":"x","down":"down"})");
        minimal.request(R"({"commandText":"KeyToggle","key":"x","down":"up"})");
      }
      minKey.push_back(secondsSince(begin) * 1e6 / keys);
    };
    if (round % 2 == 0) {
      deskhandMoves();
      minimalMoves();
      deskhandKeys();
      minimalKeys();
    } else {
      minimalMoves();
      deskhandMoves();
      minimalKeys();
      deskhandKeys();
    }
    // Questions KWin's script answers.
    start = Clock::now();
    for (int i = 0; i < 100; ++i) deskhand.request(R"({"commandText":"GetMousePos"})");
    deskPointer.push_back(secondsSince(start) * 1e6 / 100);
    start = Clock::now();
    for (int i = 0; i < 100; ++i) deskhand.request(R"({"commandText":"GetActiveBoundingRect"})");
    deskWindow.push_back(secondsSince(start) * 1e6 / 100);
  }

  const std::vector<Row> rows = {
      {"request path alone (AreWeAwake), one at a time", "µs per request", median(deskAwake), -1},
      {"pointer move, one request at a time", "µs per move", median(deskMove), median(minMove)},
      {"key press and release (two KeyToggle requests)", "µs per key", median(deskKey),
       median(minKey)},
      {"GetMousePos (KWin's script)", "µs per request", median(deskPointer), -1},
      {"GetActiveBoundingRect (KWin's script)", "µs per request", median(deskWindow), -1}};
  bench::printTable(rows);
  std::printf("\nMedians of %d rounds; %d moves and %d keys a round.\n", rounds, moves, keys);
  return 0;
}
