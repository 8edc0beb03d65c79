// deskhand_wayland_bench: deskhand on a Wayland compositor from the host's
// side, beside a minimal client doing the same work on the same protocols
// (virtual pointer, virtual keyboard, one round trip per action). Run it in a
// private Wayland world: tests/wayland-session.sh -- deskhand_wayland_bench.
//
//   deskhand_wayland_bench [--smoke] [--program PATH]
//
// Prints a Markdown table of medians on standard output.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "beside_minimal.h"
#include "protocols/virtual-keyboard-unstable-v1-client.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client.h"

namespace {

using bench::Clock;
using bench::Deskhand;
using bench::median;
using bench::Row;
using bench::secondsSince;

// ---- the minimal client ----
struct Minimal {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  xkb_keymap* keymap = nullptr;

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t) {
    auto& m = *static_cast<Minimal*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !m.seat) {
      m.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
      m.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      m.keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}

  bool open() {
    display = wl_display_connect(nullptr);
    if (!display) return false;
    static const wl_registry_listener listener = {global, globalRemove};
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display);
    if (!seat || !pointerManager || !keyboardManager) return false;
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!keymap) return false;
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("bench-keymap", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    void* mapped = mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
    std::memcpy(mapped, text, size);
    munmap(mapped, size);
    free(text);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    close(fd);
    return wl_display_roundtrip(display) >= 0;
  }

  ~Minimal() {
    if (keymap) xkb_keymap_unref(keymap);
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboardManager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboardManager));
    if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void move(uint32_t x, uint32_t y) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer, 0, x, y, 1280, 720);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  }

  // The evdev code of a plain-level keysym of the US map.
  uint32_t codeOf(xkb_keysym_t keysym) const {
    for (xkb_keycode_t code = 8; code < 256; ++code) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == keysym) {
        return code - 8;
      }
    }
    return KEY_SPACE;
  }

  void type(uint32_t code) {
    zwp_virtual_keyboard_v1_key(keyboard, 0, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard, 0, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display);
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
  const int chars = smoke ? 20 : 2000;
  const int mapped = smoke ? 10 : 400;
  const int rounds = smoke ? 1 : 5;

  Minimal minimal;
  if (!minimal.open()) {
    std::cerr << "wayland bench: the compositor lacks the virtual input protocols\n";
    return 1;
  }
  Deskhand deskhand(program);
  if (!deskhand.child.started() || !deskhand.request(R"({"commandText":"AreWeAwake"})")) {
    std::cerr << "wayland bench: deskhand did not start\n";
    return 1;
  }

  std::vector<double> deskAwake, deskMove, minMove, deskAscii, minAscii, deskMapped, deskPos;
  const std::string ascii = [&] {
    std::string text;
    for (int i = 0; i < chars; ++i) text += "the quick brown fox jumps over the lazy dog"[i % 43];
    return text;
  }();
  // Cyrillic, placed on printable keys anew whenever the window of upcoming
  // characters holds more than fit.
  const std::string cyrillic = [&] {
    const char* alphabet = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    std::string all(alphabet), text;
    for (int i = 0; i < mapped; ++i) text += all.substr(static_cast<size_t>((i % 33) * 2), 2);
    return text;
  }();
  std::vector<uint32_t> asciiCodes;
  for (const char c : ascii) asciiCodes.push_back(minimal.codeOf(static_cast<unsigned char>(c)));

  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < moves; ++i) deskhand.request(R"({"commandText":"AreWeAwake"})");
    deskAwake.push_back(secondsSince(start) * 1e6 / moves);
    start = Clock::now();
    for (int i = 0; i < moves; ++i) {
      deskhand.request(R"({"commandText":"MoveMouse","x":)" + std::to_string(100 + i % 500) +
                       R"(,"y":)" + std::to_string(100 + i % 300) + "}");
    }
    deskMove.push_back(secondsSince(start) * 1e6 / moves);
    start = Clock::now();
    for (int i = 0; i < moves; ++i) minimal.move(static_cast<uint32_t>(100 + i % 500),
                                                  static_cast<uint32_t>(100 + i % 300));
    minMove.push_back(secondsSince(start) * 1e6 / moves);

    start = Clock::now();
    deskhand.request(R"({"commandText":"TypeStr","string":")" + ascii + "\"}");
    deskAscii.push_back(chars / secondsSince(start));
    start = Clock::now();
    for (const uint32_t code : asciiCodes) minimal.type(code);
    minAscii.push_back(chars / secondsSince(start));

    start = Clock::now();
    deskhand.request(R"({"commandText":"TypeStr","string":")" + cyrillic + "\"}");
    deskMapped.push_back(mapped / secondsSince(start));

    start = Clock::now();
    for (int i = 0; i < moves / 10; ++i) deskhand.request(R"({"commandText":"GetMousePos"})");
    deskPos.push_back(secondsSince(start) * 1e6 / (moves / 10));
  }

  const std::vector<Row> rows = {
      {"request path alone (AreWeAwake), one at a time", "µs per request", median(deskAwake), -1},
      {"pointer move, one request at a time", "µs per move", median(deskMove), median(minMove)},
      {"typing ASCII (TypeStr)", "characters/s", median(deskAscii), median(minAscii)},
      {"typing Cyrillic, placed on keys (TypeStr)", "characters/s", median(deskMapped), -1},
      {"pointer position (overlay probe)", "µs per query", median(deskPos), -1},
  };
  bench::printTable(rows);
  std::printf("\nMedians of %d rounds; %d moves, %d ASCII and %d Cyrillic characters a round.\n",
              rounds, moves, chars, mapped);
  return 0;
}
