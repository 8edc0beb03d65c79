// Pointer operations for the command table, and the glide.
#include "mouse/mouse_ops.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/narrow.h"
#include "desktop/desktop.h"

namespace {

constexpr double kDefaultLowSpeed = 1.0;
constexpr double kDefaultHighSpeed = 3.0;
constexpr int64_t kDefaultSmoothPauseMs = 10;
constexpr double kDoubleClickGapMs = 200.0;
constexpr double kSqrt2Minus1 = 0.41421356237309515;

// Written by "SetMouseDelay" requests while other requests' actions read it;
// each action reads it when its sleep begins.
std::atomic<int32_t> mouseDelay{0};

void sleepMouseDelay() { microsleep(static_cast<double>(mouseDelay.load())); }

desk::Button buttonNamed(const Trailing<std::string_view>& name) {
  if (!name.given()) return desk::Button::left;
  if (*name == "center") return desk::Button::center;
  if (*name == "right") return desk::Button::right;
  return desk::Button::left;
}

void click(desk::Button button) {
  desk::desktop().setButton(button, true);
  desk::desktop().setButton(button, false);
}

// Keeps the magnitude as unsigned so that INT32_MIN has an absolute value.
uint32_t magnitudeOf(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  return value < 0 ? 0u - bits : bits;
}

// Rounds half up (floor of value plus one half), as each glide step does.
int32_t roundedStep(double velocity) { return static_cast<int32_t>(std::floor(velocity + 0.5)); }

// True when a glide step has left the area it may warp to. The right and
// bottom edges end the glide as soon as a step reaches them. Beyond the left
// and top edges the server pins the pointer at the edge, so steps there are
// allowed to let a target just outside the screen be approached as usual; but
// a target far out (up to 2^31 pixels) would keep the glide going for days and
// its warps would wrap in the protocol's 16-bit coordinates, so the glide also
// ends once it is a whole screen's width or height past those edges.
bool leftScreen(desk::Point pos, desk::Size screen) {
  return pos.x >= screen.w || pos.y >= screen.h || pos.x < -screen.w || pos.y < -screen.h;
}

bool glide(desk::Point end, double lowSpeed, double highSpeed) {
  desk::Desktop& desktop = desk::desktop();
  // The glide never reads the pointer back: another task may move it meanwhile,
  // and the next warp simply puts it back on this glide's track.
  desk::Point pos = desktop.pointerPosition();
  const desk::Size screen = desktop.screenSize();
  double velo_x = 0.0;
  double velo_y = 0.0;
  for (;;) {
    const double dx = static_cast<double>(end.x) - pos.x;
    const double dy = static_cast<double>(end.y) - pos.y;
    const double distance = crudeHypot(dx, dy);
    if (distance <= 1.0) return true;

    // A pull of strength `gravity` toward the target plus the previous
    // direction, rescaled to a crude length of 1: steps of one or two pixels
    // that lean strongly toward the target.
    const double gravity = deadbeef_uniform(5.0, 500.0);
    velo_x = dx * gravity / distance + velo_x;
    velo_y = dy * gravity / distance + velo_y;
    const double veloDistance = crudeHypot(velo_x, velo_y);
    velo_x = velo_x / veloDistance;
    velo_y = velo_y / veloDistance;

    pos.x += roundedStep(velo_x);
    pos.y += roundedStep(velo_y);
    if (leftScreen(pos, screen)) return false;

    desktop.warpPointer(pos);
    microsleep(deadbeef_uniform(lowSpeed, highSpeed));
  }
}

}  // namespace

double crudeHypot(double x, double y) {
  const double a = std::fabs(x);
  const double b = std::fabs(y);
  return kSqrt2Minus1 * std::max(a, b) + std::min(a, b);
}

void MouseClick(Trailing<std::string_view> button, Trailing<bool> doubleClick) {
  const desk::Button number = buttonNamed(button);
  click(number);
  if (doubleClick.given() && *doubleClick) {
    microsleep(kDoubleClickGapMs);
    click(number);
  }
  sleepMouseDelay();
}

void DragMouse(int64_t x, int64_t y, Trailing<std::string_view> /*button*/) {
  desk::desktop().warpPointer({low32(x), low32(y)});
  sleepMouseDelay();
}

int64_t MouseToggle(std::string_view state, Trailing<std::string_view> button) {
  const desk::Button number = buttonNamed(button);
  const std::string_view word = beforeNul(state);
  if (word != "down" && word != "up") return 1;
  desk::desktop().setButton(number, word == "down");
  sleepMouseDelay();
  return 0;
}

void ScrollMouse(int64_t magnitude, std::string_view direction) {
  const std::string_view word = beforeNul(direction);
  if (word != "up" && word != "down") return;
  desk::desktop().turnWheel(word == "up" ? desk::Wheel::up : desk::Wheel::down,
                            magnitudeOf(low32(magnitude)));
  sleepMouseDelay();
}

void MoveMouse(int64_t x, int64_t y) { desk::desktop().warpPointer({low32(x), low32(y)}); }

MousePos GetMousePos() {
  const desk::Point pos = desk::desktop().pointerPosition();
  return {pos.x, pos.y};
}

void SetMouseDelay(int64_t delay) { mouseDelay = low32(delay); }

bool MoveMouseSmooth(int64_t x, int64_t y, Trailing<double> lowSpeed, Trailing<double> highSpeed,
                     Trailing<int64_t> pauseMs) {
  // The speeds come as a pair: one without the other keeps both defaults.
  const bool speedsGiven = lowSpeed.given() && highSpeed.given();
  const double low = speedsGiven ? *lowSpeed : kDefaultLowSpeed;
  const double high = speedsGiven ? *highSpeed : kDefaultHighSpeed;
  const int64_t pause = pauseMs.given() ? *pauseMs : kDefaultSmoothPauseMs;
  const bool arrived = glide({low32(x), low32(y)}, low, high);
  microsleep(static_cast<double>(low32(pause)));
  return arrived;
}
