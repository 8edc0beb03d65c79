// What the tests' own client in a world saw, in one shape for every world: the
// X recorder on X11, the observer client on Wayland. The behaviours every
// backend must show are checked against this, so a new backend's world needs
// only an implementation of it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SeenEvent {
  enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion, wheel, paste };
  Kind kind = Kind::keyPress;
  unsigned key = 0;        // key events: the world's own key number
  std::string text;        // key presses: the text the key typed; paste: the text pasted
  unsigned modifiers = 0;  // key presses: modifiers held, as desk::kShift and the others
  unsigned button = 0;     // button events: 1 left, 2 middle, 3 right
  int steps = 0;           // wheel: notches, positive down
  int x = 0;               // motion: where the pointer went, in screen pixels
  int y = 0;
};

class ObservedEvents {
 public:
  virtual ~ObservedEvents() = default;
  // True once the client shows, covers the screen and has the keyboard.
  [[nodiscard]] virtual bool ready() const = 0;
  // Every event the world sent before this call, since the last call.
  virtual std::vector<SeenEvent> take() = 0;
  // Takes events until `complete` holds for all taken so far, at most for a
  // few seconds: a loaded compositor may deliver late, and no quiet spell
  // proves it has finished.
  std::vector<SeenEvent> takeUntil(const std::function<bool(const std::vector<SeenEvent>&)>& complete);
};

// The observed client of the world the tests run in: the Wayland compositor
// WAYLAND_DISPLAY names, else the X server DISPLAY names.
std::unique_ptr<ObservedEvents> observeThisWorld();

// The text of the key presses and pastes among `events`.
std::string textOf(const std::vector<SeenEvent>& events);
