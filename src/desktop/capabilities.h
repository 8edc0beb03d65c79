// What the commands need from a desktop, split by what a desktop can do:
// input, the pointer's position, the screen's geometry, windows. A backend
// provides some or all of them (x11/ all four; wayland/ input, position and
// geometry from the compositor, windows from sway's IPC); a session
// (desktop/session.h) composes the providers. Nothing above a backend sees a
// display header.
//
// Every call is safe from any number of request tasks at once. Failures are
// values: a call that cannot reach the desktop does nothing, and a query
// answers zeros. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace desk {

// Coordinates are pixels of the whole screen (the root window on X11, the
// output layout in logical pixels on Wayland), origin top left.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int32_t w = 0;
  int32_t h = 0;
  bool operator==(const Size&) const = default;
};

// A window's rectangle, frame included; all zero means no answer.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool operator==(const Rect&) const = default;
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

// One character of a planned text (key/text.h). `keysym` types it whatever
// the layout. The characters a US keyboard has keys for (printable ASCII, tab,
// line feed) also carry that key and whether it needs Shift there, for a
// backend that would rather press the keyboard's own keys where they type the
// character.
struct TypedCharacter {
  Keysym keysym = 0;
  Keysym usKey = 0;  // 0: no key of a US keyboard types it
  Modifiers usModifiers = 0;
  bool operator==(const TypedCharacter&) const = default;
};

// Pointer and keyboard input. Each action returns once the display server
// has processed it.
class Input {
 public:
  virtual ~Input() = default;

  virtual void warpPointer(Point to) = 0;
  virtual void setButton(Button button, bool down) = 0;
  virtual void turnWheel(Wheel direction, uint32_t clicks) = 0;

  // Presses or releases the key of `keysym` with `modifiers` (pressed before
  // the key on the way down, released before it on the way up). A keysym the
  // keyboard lacks is placed where it can be pressed; its release goes where
  // its press went. Keysym 0 sends nothing.
  virtual void setKey(Keysym keysym, bool down, Modifiers modifiers) = 0;

  // Types `text` in order, each character exactly as its keysym reads,
  // whatever the layout, pausing `pauseMs` after each (none when 0). A
  // backend adds waits of its own only where its protocol needs them.
  virtual void type(std::span<const TypedCharacter> text, double pauseMs) = 0;

  // Start-up step, before any thread starts: arranges that what the desktop
  // changes or holds is put back even when the process ends without
  // finish() (killed, crashed), as far as the desktop allows.
  virtual void guardAgainstSuddenEnd() {}

  // The program's last step: puts back what the desktop changed or holds (the
  // X keyboard map, once the last characters have reached their clients;
  // Wayland's held keys and buttons and its virtual devices, after which it
  // acts no more). X11 typing may go on after it and places keysyms anew.
  virtual void finish() {}
};

class PointerPosition {
 public:
  virtual ~PointerPosition() = default;
  virtual Point pointerPosition() = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual Size screenSize() = 0;
};

// The window of a process, or why there is none. `error` reads as the reason
// after "GetXid from Pid errors is: " in the log.
struct WindowLookup {
  Rect rect;
  std::optional<std::string> error;
};

class Windows {
 public:
  virtual ~Windows() = default;

  // The process id that owns the active window; 0 when there is none.
  virtual int32_t activeProcessId() = 0;

  // The rectangle of the first window of `pid` the desktop lists, frame
  // included, or the reason there is none.
  virtual WindowLookup windowOfProcess(int32_t pid) = 0;

  // windowOfProcess(activeProcessId()), which a backend may answer in fewer
  // round trips by asking both at once.
  virtual WindowLookup activeProcessWindow() { return windowOfProcess(activeProcessId()); }
};

}  // namespace desk
