// The X11 desktop. Pointer and screen calls are short enough to live here; keys,
// typing and windows have files of their own.
#include "x11/backend.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "x11/connection.h"
#include "x11/ewmh.h"
#include "x11/held_input.h"
#include "x11/key_placer.h"
#include "x11/keyboard.h"
#include "x11/typing.h"
#include "x11/watcher.h"
#include "x11/window.h"

namespace x11 {
namespace {

constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;

class X11Desktop final : public desk::Input,
                         public desk::PointerPosition,
                         public desk::Screen,
                         public desk::Windows {
 public:
  void warpPointer(desk::Point to) override {
    Display* display = sharedDisplay();
    if (display == nullptr) return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, to.x, to.y);
    XSync(display, False);
  }

  desk::Point pointerPosition() override {
    Display* display = sharedDisplay();
    if (display == nullptr) return {};
    Window root = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y,
                  &window_x, &window_y, &mask);
    return {root_x, root_y};
  }

  void setButton(desk::Button button, bool down) override {
    Display* display = sharedDisplay();
    if (display == nullptr) return;
    const auto number = static_cast<unsigned>(button);
    if (down) heldInput().buttonDown(number);
    XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
    XSync(display, False);
    if (!down) heldInput().buttonUp(number);
  }

  // One sync after all the clicks, also for none.
  void turnWheel(desk::Wheel direction, uint32_t clicks) override {
    Display* display = sharedDisplay();
    if (display == nullptr) return;
    const unsigned button = direction == desk::Wheel::up ? kWheelUpButton : kWheelDownButton;
    for (uint32_t i = clicks; i > 0; --i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
  }

  // As the shared connection holds it (read afresh on every call).
  desk::Size screenSize() override {
    Display* display = sharedDisplay();
    if (display == nullptr) return {};
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
  }

  void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) override {
    x11::setKey(keysym, down, modifiers);
  }

  // What this process holds goes up first, while a placed key still means
  // what its press did; then the map goes back.
  void guardAgainstSuddenEnd() override { startWatcher(); }

  void finish() override {
    if (heldInput().holdsAnything()) heldInput().releaseAll(sharedDisplay());
    finishKeyPlacer();
  }

  void type(std::span<const desk::TypedCharacter> text, double pauseMs) override {
    typeText(text, pauseMs);
  }

  int32_t activeProcessId() override { return x11::activeProcessId(); }

  desk::WindowLookup windowOfProcess(int32_t pid) override {
    const WindowSearch found = findWindowOfProcess(pid);
    if (found.error) return {{}, found.error};
    return {windowRect(found.window), std::nullopt};
  }
};

}  // namespace

bool probe() { return true; }

std::optional<desk::Providers> start(std::string&) {
  startXlib();
  const auto desktop = std::make_shared<X11Desktop>();
  return desk::Providers{desktop, desktop, desktop, desktop};
}

}  // namespace x11
