// Pointer operations for the command table, and the glide.
#include "mouse/mouse_ops.h"

#include <algorithm>
#include <cmath>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/narrow.h"

namespace desk {
namespace {

constexpr double kDoubleClickGapMs = 200.0;
constexpr double kSqrt2Minus1 = 0.41421356237309515;

void sleepMouseDelay(Session& session) {
  microsleep(static_cast<double>(session.delays().mouseMs.load()));
}

void click(Input& input, Button button) {
  input.setButton(button, true);
  input.setButton(button, false);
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
bool leftScreen(Point pos, Size screen) {
  return pos.x >= screen.w || pos.y >= screen.h || pos.x < -screen.w || pos.y < -screen.h;
}

bool glide(Session& session, Point end, double lowSpeed, double highSpeed) {
  // The glide never reads the pointer back: another task may move it meanwhile,
  // and the next warp simply puts it back on this glide's track.
  Point pos = session.pointer().pointerPosition();
  const Size screen = session.screen().screenSize();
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
    const double gravity = deadbeefUniform(5.0, 500.0);
    velo_x = dx * gravity / distance + velo_x;
    velo_y = dy * gravity / distance + velo_y;
    const double veloDistance = crudeHypot(velo_x, velo_y);
    velo_x = velo_x / veloDistance;
    velo_y = velo_y / veloDistance;

    pos.x += roundedStep(velo_x);
    pos.y += roundedStep(velo_y);
    if (leftScreen(pos, screen)) return false;

    session.input().warpPointer(pos);
    microsleep(deadbeefUniform(lowSpeed, highSpeed));
  }
}

}  // namespace

double crudeHypot(double x, double y) {
  const double a = std::fabs(x);
  const double b = std::fabs(y);
  return kSqrt2Minus1 * std::max(a, b) + std::min(a, b);
}

Button buttonNamed(std::string_view name) {
  if (name == "center") return Button::center;
  if (name == "right") return Button::right;
  return Button::left;
}

void clickButton(Session& session, Button button, bool twice) {
  click(session.input(), button);
  if (twice) {
    microsleep(kDoubleClickGapMs);
    click(session.input(), button);
  }
  sleepMouseDelay(session);
}

void dragTo(Session& session, int64_t x, int64_t y) {
  session.input().warpPointer({low32(x), low32(y)});
  sleepMouseDelay(session);
}

int64_t toggleButton(Session& session, std::string_view state, Button button) {
  const std::string_view word = beforeNul(state);
  if (word != "down" && word != "up") return 1;
  session.input().setButton(button, word == "down");
  sleepMouseDelay(session);
  return 0;
}

void scrollWheel(Session& session, int64_t magnitude, std::string_view direction) {
  const std::string_view word = beforeNul(direction);
  if (word != "up" && word != "down") return;
  session.input().turnWheel(word == "up" ? Wheel::up : Wheel::down, magnitudeOf(low32(magnitude)));
  sleepMouseDelay(session);
}

void moveTo(Session& session, int64_t x, int64_t y) {
  session.input().warpPointer({low32(x), low32(y)});
}

void setMouseDelay(Session& session, int64_t delay) { session.delays().mouseMs = low32(delay); }

bool glideTo(Session& session, int64_t x, int64_t y, const GlidePace& pace) {
  const bool arrived = glide(session, {low32(x), low32(y)}, pace.lowSpeed, pace.highSpeed);
  microsleep(static_cast<double>(low32(pace.pauseMs)));
  return arrived;
}

}  // namespace desk
