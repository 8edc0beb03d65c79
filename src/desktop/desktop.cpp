// Choosing the desktop at start.
#include "desktop/desktop.h"

#include <memory>

#include "x11/x11_desktop.h"

namespace desk {
namespace {

// Set once at start-up, before any request runs; never destroyed, as requests
// still running at exit may use it.
Desktop* chosen = nullptr;

}  // namespace

Desktop& desktop() { return *chosen; }

void chooseDesktop() {
  if (chosen != nullptr) return;
  // Other backends are tried here, before the X11 one, each when the desktop
  // offers what it needs (a Wayland compositor named by WAYLAND_DISPLAY).
  chosen = x11::startX11Desktop().release();
}

}  // namespace desk
