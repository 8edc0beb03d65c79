// deskhand_gnome_bench: deskhand on GNOME from the host's side, beside a
// minimal client doing the same work on mutter's remote-desktop interface
// (one session with a screen-cast stream, one call with its reply per event).
// Run it in a private GNOME world: tests/gnome-session.sh -- deskhand_gnome_bench.
//
//   deskhand_gnome_bench [--smoke] [--program PATH]
//
// Prints a Markdown table of medians on standard output.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "beside_minimal.h"

namespace {

using bench::Clock;
using bench::Deskhand;
using bench::median;
using bench::Row;
using bench::secondsSince;

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

// ---- the minimal client: what any program must do to move and type ----
struct Minimal {
  sd_bus* bus = nullptr;
  std::string session;
  std::string stream;

  ~Minimal() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }

  static std::string pathOf(sd_bus_message* reply) {
    const char* path = nullptr;
    std::string text = sd_bus_message_read(reply, "o", &path) > 0 ? path : "";
    sd_bus_message_unref(reply);
    return text;
  }

  // The session, a screen cast of the first monitor tied to it, started.
  bool open(const char* connector) {
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, kService, "/org/gnome/Mutter/RemoteDesktop", kService,
                           "CreateSession", nullptr, &reply, "") < 0) {
      return false;
    }
    session = pathOf(reply);
    char* id = nullptr;
    if (sd_bus_get_property_string(bus, kService, session.c_str(), kSession, "SessionId", nullptr,
                                   &id) < 0) {
      return false;
    }
    const std::string sessionId = id;
    free(id);
    if (sd_bus_call_method(bus, "org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                           "org.gnome.Mutter.ScreenCast", "CreateSession", nullptr, &reply,
                           "a{sv}", 1, "remote-desktop-session-id", "s", sessionId.c_str()) < 0) {
      return false;
    }
    const std::string cast = pathOf(reply);
    if (sd_bus_call_method(bus, "org.gnome.Mutter.ScreenCast", cast.c_str(),
                           "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor", nullptr, &reply,
                           "sa{sv}", connector, 0) < 0) {
      return false;
    }
    stream = pathOf(reply);
    return call("Start", "");
  }

  int failures = 0;

  template <typename... Args>
  bool call(const char* member, const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const bool ok = sd_bus_call_method(bus, kService, session.c_str(), kSession, member, &error,
                                       nullptr, signature, args...) >= 0;
    if (!ok && failures++ == 0) std::cerr << "gnome bench: " << member << ": " << error.message << "\n";
    sd_bus_error_free(&error);
    return ok;
  }

  void stop() { call("Stop", ""); }
  void move(double x, double y) { call("NotifyPointerMotionAbsolute", "sdd", stream.c_str(), x, y); }
  void tap(uint32_t keysym) {
    call("NotifyKeyboardKeysym", "ub", keysym, 1);
    call("NotifyKeyboardKeysym", "ub", keysym, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::string program = DESKHAND_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") smoke = true;
    if (arg == "--program" && i + 1 < argc) program = argv[++i];
  }
  const int moves = smoke ? 20 : 1000;
  const int keys = smoke ? 20 : 1000;
  const int rounds = smoke ? 1 : 6;

  Minimal minimal;
  if (!minimal.open("Meta-0")) {
    std::cerr << "gnome bench: mutter's remote-desktop interface did not answer\n";
    return 1;
  }
  Deskhand deskhand(program);
  if (!deskhand.child.started() || !deskhand.request(R"({"commandText":"AreWeAwake"})")) {
    std::cerr << "gnome bench: deskhand did not start\n";
    return 1;
  }

  std::vector<double> deskAwake, deskMove, minMove, deskKey, minKey, deskAscii, deskCyrillic,
      pointerRunning, pointerStarting;
  // Words the US layout lacks, between spaces it has: one paste carries them.
  const std::string cyrillic = "съешь же ещё этих мягких французских булок, да выпей чаю";
  const double cyrillicCharacters = 56;
  const std::string ascii = [&] {
    std::string text;
    for (int i = 0; i < keys; ++i) text += "the quick brown fox jumps over the lazy dog"[i % 43];
    return text;
  }();
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < moves; ++i) deskhand.request(R"({"commandText":"AreWeAwake"})");
    deskAwake.push_back(secondsSince(start) * 1e6 / moves);
    // Which side goes first alternates by round: mutter's own pace (its
    // frames) falls on both alike.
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
      for (int i = 0; i < moves; ++i) minimal.move(100 + i % 500, 100 + i % 300);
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
      for (int i = 0; i < keys; ++i) minimal.tap('x');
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

  }

  // deskhand alone from here: beside another session's screen cast of the
  // same monitor mutter neither renders a first frame for a new consumer nor
  // passes pastes on to the field (not understood yet).
  minimal.stop();
  // A GTK field has the keyboard and pastes what deskhand offers, as a user's
  // application would (its text is kept in a file nobody reads).
  const std::string fieldFile = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bench-field";
  setenv("GDK_BACKEND", "wayland", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  PipeChild field({"/usr/bin/python3", DESKHAND_SOURCE_DIR "/tests/wayland/text_field.py", "gtk",
                   fieldFile, "0"});
  if (field.readLine().value_or("") != "ready") {
    std::cerr << "gnome bench: the GTK field did not show\n";
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    deskhand.request(R"({"commandText":"TypeStr","string":")" + ascii + "\"}");
    deskAscii.push_back(keys / secondsSince(start));
    start = Clock::now();
    deskhand.request(R"({"commandText":"TypeStr","string":")" + cyrillic + "\"}");
    deskCyrillic.push_back(cyrillicCharacters / secondsSince(start));
  }
  // The pointer's position from the screen cast, read only around questions.
  for (int round = 0; round < rounds; ++round) {
    if (!smoke) std::this_thread::sleep_for(std::chrono::seconds(3));
    auto start = Clock::now();
    deskhand.request(R"({"commandText":"GetMousePos"})");
    pointerStarting.push_back(secondsSince(start) * 1e3);
    start = Clock::now();
    for (int i = 0; i < 100; ++i) deskhand.request(R"({"commandText":"GetMousePos"})");
    pointerRunning.push_back(secondsSince(start) * 1e6 / 100);
  }

  const std::vector<Row> rows = {
      {"request path alone (AreWeAwake), one at a time", "µs per request", median(deskAwake), -1},
      {"pointer move, one request at a time", "µs per move", median(deskMove), median(minMove)},
      {"key press and release (two KeyToggle requests)", "µs per key", median(deskKey),
       median(minKey)},
      {"typing ASCII (TypeStr)", "characters/s", median(deskAscii), -1},
      {"typing Cyrillic words between spaces (TypeStr: one paste)", "characters/s",
       median(deskCyrillic), -1},
      {"GetMousePos, screen cast read (without the extension)", "µs per request",
       median(pointerRunning), -1},
      {"GetMousePos after 3 s without one (the screen cast starting)", "ms", median(pointerStarting),
       -1}};
  bench::printTable(rows);
  std::printf("\nMedians of %d rounds; %d moves and %d keys a round.\n", rounds, moves, keys);
  return 0;
}
