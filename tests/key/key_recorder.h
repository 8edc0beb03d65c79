// A focused window of the tests' own that records key events and turns them
// back into text the way an ordinary client does: XLookupString with a map
// that is refreshed on every MappingNotify.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedKey {
  bool press;
  unsigned keycode;
  unsigned state;
  KeySym keysym;
  std::string text;
};

// UTF-8 for the keysyms typing produces: Latin-1, Unicode keysyms, Tab, Return.
inline std::string textOfKeysym(KeySym sym) {
  char32_t c = 0;
  if (sym == XK_Tab) c = U'\t';
  else if (sym == XK_Return || sym == XK_KP_Enter) c = U'\n';
  else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) c = static_cast<char32_t>(sym);
  else if (sym >= 0x1000100 && sym <= 0x110FFFF) c = static_cast<char32_t>(sym - 0x1000000);
  else return "";
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

class KeyRecorder {
 public:
  KeyRecorder() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  static_cast<unsigned>(DisplayWidth(display_, screen)),
                                  static_cast<unsigned>(DisplayHeight(display_, screen)), 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    for (XEvent event; !(XNextEvent(display_, &event), event.type == MapNotify);) {
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~KeyRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  [[nodiscard]] bool ok() const { return display_ != nullptr; }

  std::vector<RecordedKey> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  // The text of every press, in order.
  std::string text() const {
    std::string out;
    for (const RecordedKey& key : events()) {
      if (key.press) out += key.text;
    }
    return out;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until `done` holds for the recorded events; false on timeout.
  bool waitFor(const std::function<bool(const std::vector<RecordedKey>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  bool waitForText(const std::string& expected) const {
    return waitFor([&](const std::vector<RecordedKey>& keys) {
      std::string out;
      for (const RecordedKey& key : keys) {
        if (key.press) out += key.text;
      }
      return out.size() >= expected.size();
    });
  }
  // Waits for the release of the key carrying `sym`.
  bool waitForRelease(KeySym sym) const {
    return waitFor([sym](const std::vector<RecordedKey>& keys) {
      for (const RecordedKey& key : keys) {
        if (!key.press && key.keysym == sym) return true;
      }
      return false;
    });
  }

 private:
  void run() {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      if (XPending(display_) == 0) {
        poll(&fd, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      } else if (event.type == KeyPress || event.type == KeyRelease) {
        record(event.xkey);
      }
    }
  }
  void record(XKeyEvent& key) {
    char buffer[32];
    KeySym sym = NoSymbol;
    XLookupString(&key, buffer, sizeof buffer, &sym, nullptr);
    const std::lock_guard lock(mutex_);
    events_.push_back({key.type == KeyPress, key.keycode, key.state, sym, textOfKeysym(sym)});
    changed_.notify_all();
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedKey> events_;
};
