// Pointer primitives on the shared connection, and smooth motion.
#include "mouse/mouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/xdisplay.h"
#include "screen/screen.h"

namespace {

constexpr double kDoubleClickGapMs = 200.0;
constexpr double kSqrt2Minus1 = 0.41421356237309515;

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
bool leftScreen(MMPointInt32 pos, MMSizeInt32 screen) {
  return pos.x >= screen.w || pos.y >= screen.h || pos.x < -screen.w || pos.y < -screen.h;
}

}  // namespace

void moveMouse(MMPointInt32 point) {
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, point.x, point.y);
  XSync(display, False);
}

void dragMouse(MMPointInt32 point, MMMouseButton /*button*/) { moveMouse(point); }

MMPointInt32 getMousePos() {
  Display* display = XGetMainDisplay();
  if (display == nullptr) return {};
  Window root = None;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, XDefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x,
                &window_y, &mask);
  return {root_x, root_y};
}

void toggleMouse(bool down, MMMouseButton button) {
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
  XSync(display, False);
}

void clickMouse(MMMouseButton button) {
  toggleMouse(true, button);
  toggleMouse(false, button);
}

void doubleClick(MMMouseButton button) {
  clickMouse(button);
  microsleep(kDoubleClickGapMs);
  clickMouse(button);
}

void scrollMouse(int32_t scrollMagnitude, MMMouseWheelDirection scrollDirection) {
  if (scrollDirection != DIRECTION_UP && scrollDirection != DIRECTION_DOWN) return;
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  const MMMouseButton button =
      scrollDirection == DIRECTION_UP ? WHEEL_UP_BUTTON : WHEEL_DOWN_BUTTON;
  for (uint32_t i = magnitudeOf(scrollMagnitude); i > 0; --i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XSync(display, False);
}

double crude_hypot(double x, double y) {
  const double a = std::fabs(x);
  const double b = std::fabs(y);
  return kSqrt2Minus1 * std::max(a, b) + std::min(a, b);
}

bool smoothlyMoveMouse(MMPointInt32 endPoint, double lowSpeed, double highSpeed) {
  // The glide never reads the pointer back: another task may move it meanwhile,
  // and the next warp simply puts it back on this glide's track.
  MMPointInt32 pos = getMousePos();
  const MMSizeInt32 screenSize = getMainDisplaySize();
  double velo_x = 0.0;
  double velo_y = 0.0;
  for (;;) {
    const double dx = static_cast<double>(endPoint.x) - pos.x;
    const double dy = static_cast<double>(endPoint.y) - pos.y;
    const double distance = crude_hypot(dx, dy);
    if (distance <= 1.0) return true;

    // A pull of strength `gravity` toward the target plus the previous
    // direction, rescaled to a crude length of 1: steps of one or two pixels
    // that lean strongly toward the target.
    const double gravity = deadbeef_uniform(5.0, 500.0);
    velo_x = dx * gravity / distance + velo_x;
    velo_y = dy * gravity / distance + velo_y;
    const double veloDistance = crude_hypot(velo_x, velo_y);
    velo_x = velo_x / veloDistance;
    velo_y = velo_y / veloDistance;

    pos.x += roundedStep(velo_x);
    pos.y += roundedStep(velo_y);
    if (leftScreen(pos, screenSize)) return false;

    moveMouse(pos);
    microsleep(deadbeef_uniform(lowSpeed, highSpeed));
  }
}
