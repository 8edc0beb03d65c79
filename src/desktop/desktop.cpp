// Choosing the desktop at start.
#include "desktop/desktop.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "wayland/wayland_desktop.h"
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
  // Wayland first, when the session names a compositor; only then is the
  // choice worth a line, so an X11 session's output stays as it always was.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') {
    std::string reason;
    if (std::unique_ptr<Desktop> found = wl::openWaylandDesktop(reason)) {
      logLine("desktop: Wayland: " + reason);
      chosen = found.release();
      return;
    }
    logLine("desktop: X11: " + reason);
  }
  chosen = x11::startX11Desktop().release();
}

}  // namespace desk
