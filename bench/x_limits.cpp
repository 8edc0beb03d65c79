// In-process X loops that do what the program's requests do, minus the
// request path, the per-call connections and any avoidable waiting.
#include "x_limits.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <typename Step>
std::vector<double> timeEach(int count, Step step) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    step(i);
    samples.push_back(microsecondsSince(start));
  }
  return samples;
}

void keyEvent(Display* display, KeyCode code, bool down) {
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
}

struct FreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

uint32_t firstCard32(const Reply<xcb_get_property_reply_t>& reply) {
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
  return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace

std::vector<double> openAndCloseDisplay(int count) {
  return timeEach(count, [](int) {
    if (Display* display = XOpenDisplay(nullptr)) XCloseDisplay(display);
  });
}

std::vector<double> warpAndSync(Display* display, int count) {
  const Window root = DefaultRootWindow(display);
  return timeEach(count, [&](int i) {
    XWarpPointer(display, None, root, 0, 0, 0, 0, 100 + i % 500, 200 + i % 300);
    XSync(display, False);
  });
}

std::vector<double> queryPointer(Display* display, int count) {
  const Window root = DefaultRootWindow(display);
  return timeEach(count, [&](int) {
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
  });
}

std::vector<double> clickAndSync(Display* display, int count) {
  return timeEach(count, [&](int) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  });
}

double typeAsciiInProcess(Display* display, const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(display, 0xFFE1);
  KeyCode codes[128] = {};
  bool needsShift[128] = {};
  // Printable ASCII characters are their own keysyms; one found in a key's
  // second column needs Shift.
  int min = 0, max = 0, perKeycode = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &perKeycode);
  for (int c = 0x20; c < 0x7F && map != nullptr; ++c) {
    for (int code = min; code <= max && codes[c] == 0; ++code) {
      for (int column = 0; column < std::min(perKeycode, 2); ++column) {
        if (map[(code - min) * perKeycode + column] != static_cast<KeySym>(c)) continue;
        codes[c] = static_cast<KeyCode>(code);
        needsShift[c] = column == 1;
        break;
      }
    }
  }
  if (map != nullptr) XFree(map);
  const auto start = Clock::now();
  for (const char c : text) {
    const KeyCode code = codes[static_cast<unsigned char>(c) & 0x7F];
    const bool shifted = needsShift[static_cast<unsigned char>(c) & 0x7F];
    for (const bool down : {true, false}) {
      if (shifted) {
        keyEvent(display, shift, down);
        desk::microsleep(desk::deadbeefUniform(0.0, 0.5));
      }
      keyEvent(display, code, down);
    }
  }
  return microsecondsSince(start) / 1e6;
}

double typeMappedInProcess(Display* display, const std::vector<char32_t>& codePoints,
                           double pauseMs) {
  int min = 0, max = 0;
  XDisplayKeycodes(display, &min, &max);
  const auto spare = static_cast<KeyCode>(max - 1);
  const auto start = Clock::now();
  for (const char32_t c : codePoints) {
    int perKeycode = 0;
    KeySym* keysyms = XGetKeyboardMapping(display, spare, 1, &perKeycode);
    if (keysyms == nullptr) continue;
    keysyms[0] = c < 0x100 ? c : 0x1000000 + c;
    XChangeKeyboardMapping(display, spare, perKeycode, keysyms, 1);
    XFree(keysyms);
    XSync(display, False);
    XTestFakeKeyEvent(display, spare, True, 1);
    XTestFakeKeyEvent(display, spare, False, 1);
    XSync(display, False);
    desk::microsleep(pauseMs);
  }
  return microsecondsSince(start) / 1e6;
}

ClientWindows::ClientWindows(int count, uint32_t activePid) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  const Window root = DefaultRootWindow(display_);
  const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
  const Atom activeAtom = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  const Atom listAtom = XInternAtom(display_, "_NET_CLIENT_LIST", False);
  Window last = None;
  for (int i = 0; i < count; ++i) {
    last = XCreateSimpleWindow(display_, root, 40 + 20 * i, 30 + 15 * i, 320, 200, 0, 0, 0);
    const long pid = i + 1 == count ? activePid : 3000000 + i;
    XChangeProperty(display_, last, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(display_, last, "bench client");
    XMapWindow(display_, last);
    XSync(display_, False);
  }
  // A window manager may refuse new windows the focus after recent input; a
  // request from a pager (source 2) it grants.
  XEvent activate{};
  activate.xclient.type = ClientMessage;
  activate.xclient.window = last;
  activate.xclient.message_type = activeAtom;
  activate.xclient.format = 32;
  activate.xclient.data.l[0] = 2;
  activate.xclient.data.l[1] = CurrentTime;
  for (int attempt = 0; attempt < 1500 && !ready_; ++attempt) {
    if (attempt % 50 == 0) {
      XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &activate);
      XSync(display_, False);
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(display_, root, activeAtom, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success && data != nullptr) {
      if (items == 1) active = static_cast<Window>(reinterpret_cast<long*>(data)[0]);
      XFree(data);
    }
    data = nullptr;
    unsigned long listed = 0;
    if (XGetWindowProperty(display_, root, listAtom, 0, 1024, False, XA_WINDOW, &type, &format,
                           &listed, &after, &data) == Success && data != nullptr) {
      XFree(data);
    }
    ready_ = active == last && listed >= static_cast<unsigned long>(count);
    status_ = "active window " + std::to_string(active) + ", last mapped " +
              std::to_string(last) + ", listed " + std::to_string(listed);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ClientWindows::~ClientWindows() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

struct KeptWindowReader::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t active = 0, clients = 0, pid = 0, extents = 0;
};

KeptWindowReader::KeptWindowReader() : state_(std::make_unique<State>()) {
  int screen = 0;
  state_->connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(state_->connection)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(state_->connection));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
  state_->root = it.data->root;
  state_->active = internAtom(state_->connection, "_NET_ACTIVE_WINDOW");
  state_->clients = internAtom(state_->connection, "_NET_CLIENT_LIST");
  state_->pid = internAtom(state_->connection, "_NET_WM_PID");
  state_->extents = internAtom(state_->connection, "_NET_FRAME_EXTENTS");
}

KeptWindowReader::~KeptWindowReader() {
  if (state_->connection != nullptr) xcb_disconnect(state_->connection);
}

bool KeptWindowReader::ready() const {
  return state_->connection != nullptr && xcb_connection_has_error(state_->connection) == 0 &&
         state_->active != XCB_NONE;
}

std::vector<int32_t> KeptWindowReader::activeRect() {
  xcb_connection_t* c = state_->connection;
  const auto property = [c](xcb_window_t window, xcb_atom_t atom, uint32_t length) {
    return xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
  };
  // Round trip 1: the active window and the client list.
  const auto activeCookie = property(state_->root, state_->active, 1);
  const auto listCookie = property(state_->root, state_->clients, 8192);
  const Reply<xcb_get_property_reply_t> activeReply(xcb_get_property_reply(c, activeCookie, nullptr));
  const Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(c, listCookie, nullptr));
  const xcb_window_t active = firstCard32(activeReply);
  if (active == 0 || !list) return {0, 0, 0, 0};
  // Round trip 2: the active window's process id and every listed window's.
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(list.get())) / 4;
  const auto activePidCookie = property(active, state_->pid, 1);
  std::vector<xcb_get_property_cookie_t> cookies;
  for (std::size_t i = 0; i < count; ++i) cookies.push_back(property(windows[i], state_->pid, 1));
  const uint32_t pid = firstCard32(Reply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, activePidCookie, nullptr)));
  xcb_window_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookies[i], nullptr));
    if (found == 0 && firstCard32(reply) == pid) found = windows[i];
  }
  if (found == 0) return {0, 0, 0, 0};
  // Round trip 3: geometry, position on the root and the frame.
  const auto geometryCookie = xcb_get_geometry(c, found);
  const auto translateCookie = xcb_translate_coordinates(c, found, state_->root, 0, 0);
  const auto extentsCookie = property(found, state_->extents, 4);
  const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  const Reply<xcb_translate_coordinates_reply_t> position(
      xcb_translate_coordinates_reply(c, translateCookie, nullptr));
  const Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(c, extentsCookie, nullptr));
  if (!geometry || !position) return {0, 0, 0, 0};
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
    const auto* items = static_cast<const int32_t*>(xcb_get_property_value(extents.get()));
    left = items[0], right = items[1], top = items[2], bottom = items[3];
  }
  return {position->dst_x - left, position->dst_y - top, geometry->width + left + right,
          geometry->height + top + bottom};
}
