// The X11 backend: one object owns the input connection, the keyboard layout
// view, the key placer and the record of what is held; the window queries are
// an object of their own over their own connection. Pointer and screen calls
// are short enough to live here; keys, typing and windows have files of their
// own.
//
// Lock order inside the backend (a lock may be taken while holding only those
// above it): the key placer's lock, then the layout view's, then the input
// connection's, then the process-wide connection lifecycle lock
// (x11/connection.h). The window queries' lock takes only the lifecycle lock.
#include "x11/backend.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "x11/connection.h"
#include "x11/held_input.h"
#include "x11/key_placer.h"
#include "x11/keyboard.h"
#include "x11/layout.h"
#include "x11/typing.h"
#include "x11/watcher.h"
#include "x11/window_queries.h"

namespace desk::x11 {
namespace {

constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;

class X11Desktop final : public desk::Input, public desk::PointerPosition, public desk::Screen {
 public:
  X11Desktop() : held_(HeldInput::makeShared()) {}

  void warpPointer(desk::Point to) override {
    Display* display = input_.display();
    if (display == nullptr) return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, to.x, to.y);
    XSync(display, False);
  }

  desk::Point pointerPosition() override {
    Display* display = input_.display();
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
    Display* display = input_.display();
    if (display == nullptr) return;
    const auto number = static_cast<unsigned>(button);
    if (down) held_.buttonDown(number);
    XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
    XSync(display, False);
    if (!down) held_.buttonUp(number);
  }

  // One sync after all the clicks, also for none.
  void turnWheel(desk::Wheel direction, uint32_t clicks) override {
    Display* display = input_.display();
    if (display == nullptr) return;
    const unsigned button = direction == desk::Wheel::up ? kWheelUpButton : kWheelDownButton;
    for (uint32_t i = clicks; i > 0; --i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
  }

  // As the input connection holds it (read afresh on every call).
  desk::Size screenSize() override {
    Display* display = input_.display();
    if (display == nullptr) return {};
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
  }

  void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) override {
    if (keysym == 0) return;
    Display* display = input_.display();
    if (display == nullptr) return;
    x11::setKey(partsFor(display), keysym, down, modifiers);
  }

  void type(std::span<const desk::TypedCharacter> text, double pauseMs) override {
    Display* display = input_.display();
    if (display == nullptr) return;
    typeText(partsFor(display), text, pauseMs);
  }

  void guardAgainstSuddenEnd() override { startWatcher(held_); }

  // What this process holds goes up first, while a placed key still means
  // what its press did; then the map goes back.
  void finish() override {
    if (held_.holdsAnything()) held_.releaseAll(input_.display());
    if (KeyPlacer* placer = placer_.load()) placer->finish();
  }

 private:
  KeyboardParts partsFor(Display* display) { return {display, layout_, placer(), held_}; }

  // Made on first use: its idle watcher is a thread, and none may run before
  // the watcher process forks.
  KeyPlacer& placer() {
    if (KeyPlacer* made = placer_.load()) return *made;
    const std::lock_guard lock(placerMutex_);
    if (!ownedPlacer_) {
      ownedPlacer_ = std::make_unique<KeyPlacer>(input_, held_);
      placer_ = ownedPlacer_.get();
    }
    return *ownedPlacer_;
  }

  HeldInput& held_;
  InputConnection input_;
  KeyboardLayout layout_;
  std::mutex placerMutex_;  // guards making the placer; takes no other lock
  std::unique_ptr<KeyPlacer> ownedPlacer_;
  std::atomic<KeyPlacer*> placer_{nullptr};
};

}  // namespace

bool probe() { return true; }

std::optional<desk::Providers> start(std::string&) {
  startXlib();
  const auto desktop = std::make_shared<X11Desktop>();
  return desk::Providers{desktop, desktop, desktop, std::make_shared<WindowQueries>()};
}

}  // namespace desk::x11
