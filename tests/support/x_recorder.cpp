// The tests' own recording X client.
#include "support/x_recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};

struct CloseDisplay {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};

// The character a keysym stands for: Latin-1 keysyms are their own code
// points, Unicode keysyms carry theirs below 0x01000000. Legacy non-Latin-1
// keysyms and function keys give no text, except Return and Tab.
std::string textOfKeysym(KeySym keysym) {
  std::string text;
  if (keysym == XK_Return || keysym == XK_KP_Enter) return "\n";
  if (keysym == XK_Tab || keysym == XK_KP_Tab) return "\t";
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    desk::appendUtf8(text, static_cast<char32_t>(keysym));
  } else if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
    desk::appendUtf8(text, static_cast<char32_t>(keysym - 0x01000000));
  }
  return text;
}

KeySym upperCase(KeySym keysym) {
  KeySym lower = NoSymbol;
  KeySym upper = NoSymbol;
  XConvertCase(keysym, &lower, &upper);
  return upper;
}

// The pointer's root coordinates, asked on `connection`.
std::optional<PointerPosition> queryPointer(Display* connection) {
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &rootX, &rootY,
                     &winX, &winY, &mask)) {
    return std::nullopt;
  }
  return PointerPosition{rootX, rootY};
}

// Typing through the keyboard map rewrites a keycode per character and leaves
// each client only a few milliseconds to fetch a change before that level of
// the keycode is written again. An ordinary thread on a loaded machine can
// wait longer than that for a CPU and then decodes presses with a later map,
// recording characters other than those the server delivered. A real-time
// priority, where the process may take one, has the reader run as soon as
// events arrive; without it the recorder works as before.
void keepUpWithTheServer(std::thread& reader) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(reader.native_handle(), SCHED_FIFO, &param);
}

}  // namespace

std::optional<PointerPosition> pointerPosition(const char* display) {
  std::unique_ptr<Display, CloseDisplay> connection(XOpenDisplay(display));
  if (!connection) return std::nullopt;
  return queryPointer(connection.get());
}

XRecorder::XRecorder(const char* display, KeyDecoding decoding) : decoding_(decoding) {
  display_ = XOpenDisplay(display);
  query_ = XOpenDisplay(display);
  int fds[2];
  if (!display_ || !query_ || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];

  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  // Override-redirect: a window manager neither frames nor moves it, so it
  // covers the screen exactly and every pointer position lies inside it.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display_, screen);
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask | FocusChangeMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                          static_cast<unsigned>(DisplayWidth(display_, screen)),
                          static_cast<unsigned>(DisplayHeight(display_, screen)), 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  // Xlib announces itself as keyboard-extension aware, and the server then
  // sends such clients no core MappingNotify: ask for the extension's own.
  int opcode = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) {
    const unsigned long mapEvents =
        XkbMapNotifyMask |
        (decoding_ == KeyDecoding::keyboardExtension ? XkbNewKeyboardNotifyMask : 0);
    XkbSelectEvents(display_, XkbUseCoreKbd, mapEvents, mapEvents);
  } else {
    xkbEventBase_ = -1;
  }
  XMapRaised(display_, window_);
  XSync(display_, False);
  loadKeyboardMap();

  XWindowAttributes state{};
  if (!XGetWindowAttributes(display_, window_, &state) || state.map_state != IsViewable) return;
  XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  if (!waitFocused(milliseconds(5000))) return;

  reader_ = std::thread([this] { run(); });
  keepUpWithTheServer(reader_);
  ready_ = true;
}

XRecorder::~XRecorder() {
  if (reader_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const char byte = 0;
    while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
  }
  if (display_) XCloseDisplay(display_);
  if (query_) XCloseDisplay(query_);
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

void XRecorder::loadKeyboardMap() {
  int maxKeycode = 0;
  XDisplayKeycodes(display_, &minKeycode_, &maxKeycode);
  int perKeycode = 0;
  std::unique_ptr<KeySym, XFreeDeleter> map(XGetKeyboardMapping(
      display_, static_cast<KeyCode>(minKeycode_), maxKeycode - minKeycode_ + 1, &perKeycode));
  keysymsPerKeycode_ = map ? perKeycode : 0;
  const size_t count = static_cast<size_t>(maxKeycode - minKeycode_ + 1) *
                       static_cast<size_t>(keysymsPerKeycode_);
  keymap_.assign(map.get(), map.get() + (map ? count : 0));
  if (decoding_ == KeyDecoding::keyboardExtension) {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  }
}

bool XRecorder::waitFocused(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == window_) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void XRecorder::run() {
  const int xfd = ConnectionNumber(display_);
  XEvent event;
  for (;;) {
    while (XPending(display_) > 0) {
      XNextEvent(display_, &event);
      handle(&event);
    }
    uint64_t asked = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      asked = syncsAsked_;
    }
    if (asked > syncsDone_) {
      // Every event generated before the server answers this round trip is
      // queued ahead of the answer.
      XSync(display_, False);
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        handle(&event);
      }
      std::lock_guard lock(mutex_);
      syncsDone_ = asked;
      changed_.notify_all();
      continue;
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) {
      char buffer[64];
      while (read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
    }
  }
}

void XRecorder::handle(void* raw) {
  auto* event = static_cast<XEvent*>(raw);
  RecordedEvent record{};
  if (xkbEventBase_ >= 0 && event->type == xkbEventBase_) {
    const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(event);
    if (xkb->xkb_type == XkbMapNotify || xkb->xkb_type == XkbNewKeyboardNotify) loadKeyboardMap();
    return;
  }
  switch (event->type) {
    case MappingNotify:
      // Taken in right away: the key events behind it in the stream were made
      // with the new map.
      XRefreshKeyboardMapping(&event->xmapping);
      if (event->xmapping.request == MappingKeyboard) loadKeyboardMap();
      return;
    case KeyPress:
    case KeyRelease: {
      const XKeyEvent& key = event->xkey;
      record.kind = event->type == KeyPress ? EventKind::keyPress : EventKind::keyRelease;
      record.keycode = key.keycode;
      record.state = key.state;
      record.rootX = key.x_root;
      record.rootY = key.y_root;
      record.time = key.time;
      // The core protocol's rule for group 1: the second keysym with Shift, a
      // lone keysym standing for both cases, and Lock as caps lock.
      auto symAt = [&](int index) -> KeySym {
        const int row = static_cast<int>(key.keycode) - minKeycode_;
        if (row < 0 || index >= keysymsPerKeycode_) return NoSymbol;
        const size_t at = static_cast<size_t>(row * keysymsPerKeycode_ + index);
        return at < keymap_.size() ? keymap_[at] : NoSymbol;
      };
      KeySym plain = symAt(0);
      KeySym shifted = symAt(1);
      if (shifted == NoSymbol) {
        KeySym lower = NoSymbol;
        XConvertCase(plain, &lower, &shifted);
        plain = lower;
      }
      KeySym keysym = (key.state & ShiftMask) ? shifted : plain;
      if (key.state & LockMask) keysym = upperCase(keysym);
      unsigned consumed = 0;
      if (decoding_ == KeyDecoding::keyboardExtension && xkb_ &&
          XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(key.keycode), key.state, &consumed,
                              &keysym) &&
          (key.state & ~consumed & LockMask)) {
        keysym = upperCase(keysym);
      }
      record.keysym = keysym;
      if (event->type == KeyPress) record.text = textOfKeysym(keysym);
      break;
    }
    case ButtonPress:
    case ButtonRelease:
      record.kind = event->type == ButtonPress ? EventKind::buttonPress : EventKind::buttonRelease;
      record.button = event->xbutton.button;
      record.state = event->xbutton.state;
      record.rootX = event->xbutton.x_root;
      record.rootY = event->xbutton.y_root;
      record.time = event->xbutton.time;
      break;
    case MotionNotify:
      record.kind = EventKind::motion;
      record.state = event->xmotion.state;
      record.rootX = event->xmotion.x_root;
      record.rootY = event->xmotion.y_root;
      record.time = event->xmotion.time;
      break;
    default:
      return;
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(record));
  changed_.notify_all();
}

bool XRecorder::sync(milliseconds timeout) {
  if (!ready_) return false;
  uint64_t target = 0;
  {
    std::lock_guard lock(mutex_);
    target = ++syncsAsked_;
  }
  const char byte = 0;
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return syncsDone_ >= target; });
}

XRecorder::Events XRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void XRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool XRecorder::waitFor(const std::function<bool(const Events&)>& predicate,
                        milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
}

namespace {

std::string textOf(const XRecorder::Events& events) {
  std::string text;
  for (const auto& event : events) {
    if (event.kind == EventKind::keyPress) text += event.text;
  }
  return text;
}

}  // namespace

std::string XRecorder::typedText() const {
  std::lock_guard lock(mutex_);
  return textOf(events_);
}

bool XRecorder::waitForText(const std::string& expected, milliseconds timeout) {
  return waitFor([&](const Events& events) { return textOf(events) == expected; }, timeout);
}

std::optional<PointerPosition> XRecorder::pointer() const {
  std::lock_guard lock(queryMutex_);
  if (!query_) return std::nullopt;
  return queryPointer(query_);
}

bool XRecorder::refocus() {
  std::lock_guard lock(queryMutex_);
  if (!ready_) return false;
  XSetInputFocus(query_, window_, RevertToPointerRoot, CurrentTime);
  XSync(query_, False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(query_, &focus, &revert);
  return focus == window_;
}
