// The tests' own Wayland client: maps one xdg-shell window and reports, one
// line each on standard output, the pointer and keyboard events it receives,
// keys decoded with the keymap the compositor sends. A line "sync" on standard
// input is answered with "synced" once every event the compositor sent before
// it has been reported; end of input ends the client.
//
//   wayland_observer [APP_ID]
//
// Lines: configured W H (as the compositor asked; 0 0 leaves it to us) | shown W H | pointer-enter X Y | pointer-leave | motion X Y |
// button CODE STATE | axis AXIS VALUE | axis-discrete AXIS STEPS | frame |
// keyboard-enter | keyboard-leave | keymap MAX-KEYCODE | key CODE STATE KEYSYM UTF8-HEX |
// modifiers DEPRESSED LATCHED LOCKED GROUP | paste UTF8-HEX | synced
//
// Control+V pastes as an application does: the clipboard's text is read and
// reported as "paste", after the key's own line (which then carries no text).
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "protocols/xdg-shell-client.h"

namespace {

struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  wl_data_device_manager* dataManager = nullptr;
  wl_data_device* dataDevice = nullptr;
  wl_data_offer* selection = nullptr;
  int32_t pendingW = 0, pendingH = 0, bufferW = 0, bufferH = 0;
  bool closed = false;
  std::unique_ptr<xkb_context, ContextDeleter> xkb{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
  std::unique_ptr<xkb_state, StateDeleter> state;
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

wl_buffer* makeBuffer(Client& c, int32_t w, int32_t h) {
  const int32_t stride = w * 4;
  const size_t size = static_cast<size_t>(stride) * h;
  int fd = memfd_create("observer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels != MAP_FAILED) {
    auto* p = static_cast<uint32_t*>(pixels);
    for (size_t i = 0; i < size / 4; ++i) p[i] = 0xff336699;
    munmap(pixels, size);
  }
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// ---- pointer ----
void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  say("pointer-enter %.2f %.2f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) { say("pointer-leave"); }
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  say("motion %.2f %.2f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  say("button %u %u", button, state);
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  say("axis %u %.2f", axis, wl_fixed_to_double(value));
}
void pointerFrame(void*, wl_pointer*) { say("frame"); }
void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) {
  say("axis-discrete %u %d", axis, steps);
}
const wl_pointer_listener kPointerListener = {pointerEnter,      pointerLeave,    pointerMotion,
                                              pointerButton,     pointerAxis,     pointerFrame,
                                              pointerAxisSource, pointerAxisStop, pointerAxisDiscrete,
                                              nullptr};

// ---- keyboard ----
void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& c = *static_cast<Client*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      c.keymap.reset(xkb_keymap_new_from_buffer(c.xkb.get(), static_cast<const char*>(text),
                                                strnlen(static_cast<const char*>(text), size),
                                                XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS));
      munmap(text, size);
      c.state.reset(c.keymap ? xkb_state_new(c.keymap.get()) : nullptr);
    }
  }
  close(fd);
  // The highest keycode, in X terms: Xwayland takes no more than 255.
  say("keymap %u", c.keymap ? xkb_keymap_max_keycode(c.keymap.get()) : 0U);
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { say("keyboard-enter"); }
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) { say("keyboard-leave"); }
// ---- clipboard ----
constexpr uint32_t kKeyV = 47;

void offerType(void*, wl_data_offer*, const char*) {}
void offerSourceActions(void*, wl_data_offer*, uint32_t) {}
void offerAction(void*, wl_data_offer*, uint32_t) {}
const wl_data_offer_listener kOfferListener = {offerType, offerSourceActions, offerAction};

void dataOffer(void*, wl_data_device*, wl_data_offer* offer) {
  wl_data_offer_add_listener(offer, &kOfferListener, nullptr);
}
void dataEnter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
               wl_data_offer*) {}
void dataLeave(void*, wl_data_device*) {}
void dataMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void dataDrop(void*, wl_data_device*) {}
void dataSelection(void* data, wl_data_device*, wl_data_offer* offer) {
  auto& c = *static_cast<Client*>(data);
  if (c.selection != nullptr && c.selection != offer) wl_data_offer_destroy(c.selection);
  c.selection = offer;
}
const wl_data_device_listener kDataDeviceListener = {dataOffer, dataEnter, dataLeave,
                                                     dataMotion, dataDrop, dataSelection};

std::string hexOf(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
    hex += pair;
  }
  return hex;
}

// Reads the clipboard's text in full, as a toolkit does on a paste (waiting
// up to 5 s for the owner to write it).
void paste(Client& c) {
  if (c.selection == nullptr) {
    say("paste -");
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  wl_data_offer_receive(c.selection, "text/plain;charset=utf-8", fds[1]);
  close(fds[1]);
  wl_display_flush(c.display);
  std::string bytes;
  char chunk[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  say("paste %s", bytes.empty() ? "-" : hexOf(bytes).c_str());
}

void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& c = *static_cast<Client*>(data);
  const bool control =
      c.state && xkb_state_mod_name_is_active(c.state.get(), XKB_MOD_NAME_CTRL,
                                              XKB_STATE_MODS_DEPRESSED) > 0;
  if (control && key == kKeyV && state == WL_KEYBOARD_KEY_STATE_PRESSED) {
    say("key %u %u 0x%x -", key, state, 0x76U);
    paste(c);
    return;
  }
  xkb_keysym_t sym = 0;
  std::string hex = "-";
  if (c.state && state == WL_KEYBOARD_KEY_STATE_PRESSED) {
    sym = xkb_state_key_get_one_sym(c.state.get(), key + 8);
    char text[64] = {};
    const int n = xkb_state_key_get_utf8(c.state.get(), key + 8, text, sizeof text);
    if (n > 0) {
      hex.clear();
      for (int i = 0; i < n && i < static_cast<int>(sizeof text) - 1; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(text[i]));
        hex += byte;
      }
    }
  }
  say("key %u %u 0x%x %s", key, state, sym, hex.c_str());
}
void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
  auto& c = *static_cast<Client*>(data);
  if (c.state) xkb_state_update_mask(c.state.get(), depressed, latched, locked, 0, 0, group);
  say("modifiers %u %u %u %u", depressed, latched, locked, group);
}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeat};

// ---- seat ----
void seatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto& c = *static_cast<Client*>(data);
  const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
  const bool hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  if (hasPointer && !c.pointer) {
    c.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c.pointer, &kPointerListener, &c);
  } else if (!hasPointer && c.pointer) {
    wl_pointer_release(c.pointer);
    c.pointer = nullptr;
  }
  if (hasKeyboard && !c.keyboard) {
    c.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c.keyboard, &kKeyboardListener, &c);
  } else if (!hasKeyboard && c.keyboard) {
    wl_keyboard_release(c.keyboard);
    c.keyboard = nullptr;
  }
  say("seat-caps %u", caps);
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

// ---- shell ----
void wmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {wmPing};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto& c = *static_cast<Client*>(data);
  c.pendingW = w;
  c.pendingH = h;
}
void toplevelClose(void* data, xdg_toplevel*) { static_cast<Client*>(data)->closed = true; }
const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose, nullptr,
                                                  nullptr};

// The compositor has shown the buffer attached last: from now on the window
// is where its size says, under the pointer too.
void frameDone(void* data, wl_callback* callback, uint32_t) {
  auto& c = *static_cast<Client*>(data);
  wl_callback_destroy(callback);
  say("shown %d %d", c.bufferW, c.bufferH);
}
const wl_callback_listener kFrameListener = {frameDone};

void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto& c = *static_cast<Client*>(data);
  xdg_surface_ack_configure(surface, serial);
  const int32_t w = c.pendingW > 0 ? c.pendingW : 640;
  const int32_t h = c.pendingH > 0 ? c.pendingH : 480;
  if (w != c.bufferW || h != c.bufferH || !c.buffer) {
    if (c.buffer) wl_buffer_destroy(c.buffer);
    c.buffer = makeBuffer(c, w, h);
    c.bufferW = w;
    c.bufferH = h;
    wl_surface_attach(c.surface, c.buffer, 0, 0);
    wl_surface_damage(c.surface, 0, 0, w, h);
    wl_callback_add_listener(wl_surface_frame(c.surface), &kFrameListener, &c);
  }
  wl_surface_commit(c.surface);
  say("configured %d %d", c.pendingW, c.pendingH);
}
const xdg_surface_listener kXdgSurfaceListener = {surfaceConfigure};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& c = *static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    c.compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    c.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(c.wmBase, &kWmBaseListener, &c);
  } else if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0) {
    c.dataManager = static_cast<wl_data_device_manager*>(
        wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c.seat) {
    c.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(c.seat, &kSeatListener, &c);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  const char* appId = argc > 1 ? argv[1] : "fullscreen-observer";
  Client c;
  c.display = wl_display_connect(nullptr);
  if (!c.display) {
    std::fprintf(stderr, "observer: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &kRegistryListener, &c);
  wl_display_roundtrip(c.display);
  if (!c.compositor || !c.shm || !c.wmBase || !c.seat) {
    std::fprintf(stderr, "observer: the compositor lacks a needed global\n");
    return 1;
  }
  if (c.dataManager) {
    c.dataDevice = wl_data_device_manager_get_data_device(c.dataManager, c.seat);
    wl_data_device_add_listener(c.dataDevice, &kDataDeviceListener, &c);
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
  xdg_surface_add_listener(c.xdgSurface, &kXdgSurfaceListener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xdgSurface);
  xdg_toplevel_add_listener(c.toplevel, &kToplevelListener, &c);
  xdg_toplevel_set_app_id(c.toplevel, appId);
  xdg_toplevel_set_title(c.toplevel, appId);
  // sway makes it fullscreen by its app id; other compositors on request.
  if (std::strncmp(appId, "fullscreen-", 11) == 0) xdg_toplevel_set_fullscreen(c.toplevel, nullptr);
  wl_surface_commit(c.surface);

  std::string input;
  while (!c.closed) {
    while (wl_display_prepare_read(c.display) != 0) wl_display_dispatch_pending(c.display);
    wl_display_flush(c.display);
    pollfd fds[2] = {{wl_display_get_fd(c.display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(c.display);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(c.display) != 0) break;
    } else {
      wl_display_cancel_read(c.display);
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
    if (wl_display_dispatch_pending(c.display) < 0) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      input.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = input.find('\n')) != std::string::npos) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (line == "sync") {
          if (wl_display_roundtrip(c.display) < 0) return 1;
          say("synced");
        }
      }
    }
  }
  wl_display_disconnect(c.display);
  return 0;
}
