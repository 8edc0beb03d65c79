// What the commands need from a desktop, and nothing more. The operations
// above (pointer, keys and text, screen, window) see only this header; each
// display system implements it in a folder of its own below (x11/, wayland/).
//
// Every call is safe from any number of request tasks at once. Failures are
// values: a call that cannot reach the desktop does nothing, and a query
// answers zeros. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace desk {

// Coordinates are pixels of the whole screen (the root window on X11, the
// output layout in logical pixels on Wayland), origin top left.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

struct Size {
  int32_t w = 0;
  int32_t h = 0;
};

// A window's rectangle, frame included; all zero means no answer.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
};

// Pointer buttons, numbered as X core buttons (4 and 5 are the wheel).
enum class Button : uint32_t { left = 1, center = 2, right = 3 };
enum class Wheel : int32_t { down = -1, up = 1 };

// An X keysym; xkbcommon uses the same values.
using Keysym = uint32_t;

// Modifier bits, valued as the X core masks.
using Modifiers = uint32_t;
inline constexpr Modifiers kShift = 1;
inline constexpr Modifiers kControl = 4;
inline constexpr Modifiers kAlt = 8;
inline constexpr Modifiers kMeta = 64;

// The window of a process, or why there is none. `error` reads as the reason
// after "GetXid from Pid errors is: " in the log.
struct WindowLookup {
  Rect rect;
  std::optional<std::string> error;
};

// Called after each typed character, with whether that character needed the
// keyboard map changed; the operations pace typing with it.
using AfterCharacter = std::function<void(bool placed)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Each action returns once the display server has processed it.
  virtual void warpPointer(Point to) = 0;
  virtual Point pointerPosition() = 0;
  virtual void setButton(Button button, bool down) = 0;
  virtual void turnWheel(Wheel direction, uint32_t clicks) = 0;
  virtual Size screenSize() = 0;

  // Presses or releases the key of `keysym` with `modifiers` (pressed before
  // the key on the way down, released before it on the way up). A keysym the
  // keyboard lacks is placed where it can be pressed; its release goes where
  // its press went. Keysym 0 sends nothing.
  virtual void setKey(Keysym keysym, bool down, Modifiers modifiers) = 0;

  // Types `text`, one keysym per character (Tab and Return for tab and line
  // feed), each exactly as the keysym reads, whatever the layout.
  virtual void typeKeysyms(std::span<const Keysym> text, const AfterCharacter& after) = 0;

  // Start-up step, before any thread starts: arranges that what the desktop
  // changes or holds is put back even when the process ends without
  // finish() (killed, crashed), as far as the desktop allows.
  virtual void guardAgainstSuddenEnd() {}

  // The program's last step: puts back what the desktop changed or holds (the
  // X keyboard map, once the last characters have reached their clients;
  // Wayland's held keys and buttons and its virtual devices, after which it
  // acts no more). X11 typing may go on after it and places keysyms anew.
  virtual void finish() {}

  // The process id that owns the active window; 0 when there is none.
  virtual int32_t activeProcessId() = 0;

  // The rectangle of the first window of `pid` the desktop lists, frame
  // included, or the reason there is none.
  virtual WindowLookup windowOfProcess(int32_t pid) = 0;
};

// The desktop chosen at start (see chooseDesktop); never null after it.
Desktop& desktop();

// Start-up step: picks the backend once. Wayland when WAYLAND_DISPLAY names a
// compositor that offers virtual pointer and keyboard protocols, else X11.
void chooseDesktop();

}  // namespace desk
