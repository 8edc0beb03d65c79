// The input connection's view of the keyboard: which keycode carries a keysym
// and what a key types in the current group, kept current from the server's
// keyboard-extension notifications.
#pragma once

#include <memory>
#include <mutex>

typedef struct _XDisplay Display;
struct _XkbDesc;

namespace desk::x11 {

class KeyboardLayout {
 public:
  KeyboardLayout() = default;
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The keycode that XKeysymToKeycode would give for `sym` under the server's
  // current map: the lowest keysym position first, then the lowest keycode.
  // 0 when no key carries `sym`. `display` is the input connection.
  unsigned keycodeOf(Display* display, unsigned long sym);

  // The keysym that `keycode` produces when pressed with the core modifier
  // mask `mods`, in the keyboard's current group. 0 (NoSymbol) when it
  // produces none or the map cannot be read.
  unsigned long keysymOf(Display* display, unsigned keycode, unsigned mods);

  // Takes in the keyboard notifications waiting on `display`, once lookups
  // have asked for them; typing only by the map would otherwise let them pile
  // up there.
  void takeNotifications(Display* display);

 private:
  struct DescDeleter {
    void operator()(_XkbDesc* desc) const noexcept;
  };

  void follow(Display* display);
  void drainNotifications(Display* display);
  _XkbDesc* currentDescription(Display* display);

  // Taken under the key placer's lock; takes none itself.
  std::mutex mutex_;
  // All guarded by mutex_.
  Display* display_ = nullptr;  // the connection the selections were made on
  unsigned long lastRequest_ = 0;
  int eventBase_ = -1;
  std::unique_ptr<_XkbDesc, DescDeleter> desc_;
  bool stale_ = true;
  int group_ = 0;
};

}  // namespace desk::x11
