// Pointer operations for the command layer.
#include "mouse/mouse_ops.h"

#include "mouse/mouse_entry.h"
#include "mouse/mouse_types.h"

namespace {

constexpr double kDefaultLowSpeed = 1.0;
constexpr double kDefaultHighSpeed = 3.0;
constexpr int64_t kDefaultSmoothPauseMs = 10;

// The low 32 bits, read as signed (a modular conversion, defined since C++20).
int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

MMMouseButton buttonNamed(const Trailing<std::string_view>& name) {
  if (!name.given()) return LEFT_BUTTON;
  if (*name == "left") return LEFT_BUTTON;
  if (*name == "center") return CENTER_BUTTON;
  if (*name == "right") return RIGHT_BUTTON;
  return LEFT_BUTTON;
}

}  // namespace

void Click(Trailing<std::string_view> button, Trailing<bool> doubleClick) {
  const bool twice = doubleClick.given() && *doubleClick;
  mouse_click(buttonNamed(button), twice);
}

void MouseClick(Trailing<std::string_view> button, Trailing<bool> doubleClick) {
  Click(std::move(button), std::move(doubleClick));
}

void Drag(int64_t x, int64_t y, Trailing<std::string_view> button) {
  drag_mouse(low32(x), low32(y), buttonNamed(button));
}

void DragMouse(int64_t x, int64_t y, Trailing<std::string_view> button) {
  Drag(x, y, std::move(button));
}

int64_t MouseToggle(std::string_view togKey, Trailing<std::string_view> button) {
  const MMMouseButton number = buttonNamed(button);
  const std::string text(togKey);  // the entry function wants NUL-terminated text
  return mouse_toggle(text.c_str(), number);
}

void ScrollMouse(int64_t x, std::string_view direction) {
  const std::string text(direction);
  scroll_mouse(static_cast<uint64_t>(x), text.c_str());
}

void Move(int64_t x, int64_t y) { move_mouse(low32(x), low32(y)); }

void MoveMouse(int64_t x, int64_t y) { Move(x, y); }

MousePos GetMousePos() {
  const MMPointInt32 pos = get_mouse_pos();
  return {pos.x, pos.y};
}

void SetMouseDelay(int64_t delay) { set_mouse_delay(static_cast<uint64_t>(delay)); }

bool MoveSmooth(int64_t x, int64_t y, Trailing<double> lowSpeed, Trailing<double> highSpeed,
                Trailing<int64_t> pauseMs) {
  // The speeds come as a pair: one without the other keeps both defaults.
  const bool speedsGiven = lowSpeed.given() && highSpeed.given();
  const double low = speedsGiven ? *lowSpeed : kDefaultLowSpeed;
  const double high = speedsGiven ? *highSpeed : kDefaultHighSpeed;
  const int64_t pause = pauseMs.given() ? *pauseMs : kDefaultSmoothPauseMs;
  return move_mouse_smooth(low32(x), low32(y), low, high, low32(pause));
}

bool MoveMouseSmooth(int64_t x, int64_t y, Trailing<double> lowSpeed, Trailing<double> highSpeed,
                     Trailing<int64_t> pauseMs) {
  return MoveSmooth(x, y, std::move(lowSpeed), std::move(highSpeed), std::move(pauseMs));
}
