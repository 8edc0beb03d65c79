// The spare keycode (one below the highest) and the process-wide state of
// everything that rewrites it: keys the keyboard lacks and the mapping route of
// typing both place their keysyms there.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <mutex>

namespace x11 {

// A level of the spare keycode: 0 plain, 1 with Shift, or both at once.
inline constexpr int kBothLevels = -1;

struct Placement {
  KeyCode code = 0;  // 0: nothing placed
  int level = 0;     // the level that types the keysym
};

// The spare keycode of `display`; 0 when the keyboard has fewer than two keys.
KeyCode spareKeycode(Display* display);

// The state of the spare keycode, with the lock that guards it. The lock is
// first in the process's lock order (x11/connection.h): it is held while
// connections are opened and closed and while the layout cache is read.
class SpareKey {
 public:
  class Held;
  // Takes the lock; everything else is reached through the returned object,
  // so no state can be touched without it.
  [[nodiscard]] Held hold();

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  // Keysyms held down on the spare keycode, so their release goes to the
  // keycode the press went to even if the map changed in between.
  std::map<KeySym, KeyCode> heldOnSpare_;
  // When each level was last pressed, and the level the next typed character
  // takes (see Held::place).
  Clock::time_point lastPressOnLevel_[2];
  int nextLevel_ = 0;
  // The slowest recent own connection, rewrite and press, and the time spent
  // waiting in the current character.
  double slowOwnTypingMs_ = 0.0;
  double settledForMs_ = 0.0;
};

class SpareKey::Held {
 public:
  // Writes `sym` on `level` (0, 1 or kBothLevels) of the spare keycode, in both
  // core groups (else a locked second group would type the key's old keysym),
  // leaving every other keycode as it was, once that level has settled. A
  // keysym already on a level of the key is left where it is. A single level is
  // written only beside another keysym: next to an empty level the server would
  // split a cased keysym into its lower and upper case. Returns no keycode when
  // the map cannot be read.
  Placement place(Display* display, KeySym sym, int level);

  // The keycode that `sym` is pressed or released on; 0 sends nothing. A keysym
  // found only on the spare keycode is placed anew: a connection's cached map
  // may still show a keysym that a later character has replaced there.
  KeyCode keycodeForKey(Display* display, KeySym sym, bool down);

  // Records a press on `level` (or both) now.
  void notePress(int level);

  // The level the next typed character takes, alternating.
  int nextLevel() const { return key_.nextLevel_; }
  void setNextLevel(int level) { key_.nextLevel_ = level; }

  // Brackets one character of the mapping route, so that the settle time
  // grows with how long our own part of it took.
  void startCharacter() { key_.settledForMs_ = 0.0; }
  void finishCharacter(std::chrono::steady_clock::time_point start);

 private:
  friend class SpareKey;
  explicit Held(SpareKey& key) : lock_(key.mutex_), key_(key) {}
  double settleMs() const;
  void waitUntilSettled(int level);

  std::unique_lock<std::mutex> lock_;
  SpareKey& key_;
};

// The process's one spare keycode state.
SpareKey& spareKey();

}  // namespace x11
