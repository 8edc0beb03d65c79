// The held-input record, in memory shared with the watcher process.
#include "x11/held_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace desk::x11 {

void HeldInput::placedPressTakenInBy(std::chrono::steady_clock::time_point when) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  int64_t now = lastPlacedPressNs_.load();
  while (now < ns && !lastPlacedPressNs_.compare_exchange_weak(now, ns)) {
  }
}

std::chrono::steady_clock::time_point HeldInput::lastPlacedPress() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(lastPlacedPressNs_.load())));
}

bool HeldInput::holdsAnything() const {
  const auto held = [](const auto& counts) {
    return std::any_of(counts.begin(), counts.end(), [](const auto& n) { return n.load() > 0; });
  };
  return held(keys_) || held(buttons_);
}

void HeldInput::releaseAll(Display* display) {
  if (display == nullptr) return;
  // Buttons first: a drag ends where it is, before a modifier lets go.
  for (unsigned button = 1; button < buttons_.size(); ++button) {
    if (buttons_[button].exchange(0) > 0) XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  for (unsigned code = 0; code < keys_.size(); ++code) {
    if (keys_[code].exchange(0) > 0) XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
}

HeldInput& HeldInput::makeShared() {
  void* shared = mmap(nullptr, sizeof(HeldInput), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
  // Without a mapping there is no watcher to share it with.
  if (shared == MAP_FAILED) return *new HeldInput();
  return *new (shared) HeldInput();
}

}  // namespace desk::x11
