// Pointer operations for the command table: native integers and button names
// in, narrowed to 32 bits on the way to the desktop. Actions that the table
// calls for (clicks, toggles, drags, wheel turns) sleep the pointer delay after
// the action, before they return; moves and glides do not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Which argument types an optional trailing argument of type T takes: exactly
// T, without the implicit conversions that std::optional would allow (an int
// or a pointer where a bool belongs, an int where a speed belongs).
template <typename T>
struct TrailingAccepts {
  template <typename U>
  static constexpr bool value = std::is_same_v<std::remove_cvref_t<U>, T>;
};
// Texts: any owning or viewing string, or a literal; never a bare pointer,
// which could be null.
template <>
struct TrailingAccepts<std::string_view> {
  template <typename U, typename D = std::remove_cvref_t<U>>
  static constexpr bool value = std::is_same_v<D, std::string> ||
                                std::is_same_v<D, std::string_view> ||
                                (std::is_array_v<D> &&
                                 std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>);
};
// Whole numbers: any integer type except bool and the character types.
template <>
struct TrailingAccepts<int64_t> {
  template <typename U, typename D = std::remove_cvref_t<U>>
  static constexpr bool value = std::is_integral_v<D> && !std::is_same_v<D, bool> &&
                                !std::is_same_v<D, char> && !std::is_same_v<D, char8_t>;
};

// An optional trailing argument with a fixed type. A call that passes a value
// of another type does not compile, so a mistyped argument is rejected before
// any pointer action can happen.
template <typename T>
class Trailing {
 public:
  constexpr Trailing() = default;
  constexpr Trailing(std::nullopt_t) {}
  template <typename U>
  requires TrailingAccepts<T>::template value<U> constexpr Trailing(U&& value)
      : value_(std::forward<U>(value)) {}

  [[nodiscard]] constexpr bool given() const { return value_.has_value(); }
  [[nodiscard]] constexpr const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
};

struct MousePos {
  int64_t x = 0;
  int64_t y = 0;
};

// Button names: "left" 1, "center" 2, "right" 3, exact and case-sensitive; any
// other name, and no name, is button 1.

// Clicks `button` (default left) once, or twice with exactly 200 ms between
// the clicks when doubleClick is true, then sleeps the pointer delay.
void MouseClick(Trailing<std::string_view> button = {}, Trailing<bool> doubleClick = {});

// Moves the pointer to (x, y) narrowed to their low 32 bits (read as signed),
// then sleeps the pointer delay. The button name has no effect: a drag with a
// button held is a press, this move, and a release.
void DragMouse(int64_t x, int64_t y, Trailing<std::string_view> button = {});

// "down" presses and "up" releases `button` (default left), sleeps the pointer
// delay and gives 0; any other text (compared up to its first NUL) does
// nothing and gives 1.
int64_t MouseToggle(std::string_view state, Trailing<std::string_view> button = {});

// Turns the wheel "up" or "down" by |magnitude| clicks (narrowed to its low 32
// bits first), then sleeps the pointer delay; any other direction does nothing.
void ScrollMouse(int64_t magnitude, std::string_view direction);

// Warps the pointer to (x, y) narrowed to their low 32 bits; never sleeps.
void MoveMouse(int64_t x, int64_t y);

// The pointer position; 0, 0 without a display.
MousePos GetMousePos();

// Sets the pointer delay in ms (low 32 bits, signed); negative means none.
void SetMouseDelay(int64_t delay);

// Glides the pointer toward (x, y) narrowed to 32 bits in steps of one or two
// pixels, with a pause between steps drawn from [lowSpeed, highSpeed) ms (1.0
// and 3.0 unless both are given), and stops within a crude distance of 1 of
// the target (no final warp onto it); then pauses pauseMs (10 unless given,
// narrowed to 32 bits) whatever the outcome. True when the pointer arrived,
// false when a step would have crossed the right or bottom edge, or gone more
// than a screen's width or height beyond the left or top edge.
bool MoveMouseSmooth(int64_t x, int64_t y, Trailing<double> lowSpeed = {},
                     Trailing<double> highSpeed = {}, Trailing<int64_t> pauseMs = {});

// The glide's cheap distance: (sqrt(2) - 1) * max(|x|, |y|) + min(|x|, |y|).
double crudeHypot(double x, double y);
