// Composing the Wayland backend from what the compositor offers.
#include "wayland/backend.h"

#include <cstdlib>
#include <memory>

#include "wayland/sway_ipc.h"
#include "wayland/wayland_desktop.h"

namespace desk::wl {

bool probe() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

std::optional<desk::Providers> start(std::string& note) {
  std::shared_ptr<WaylandDesktop> desktop = openWaylandDesktop(note);
  if (!desktop) return std::nullopt;
  desk::Providers providers{desktop, desktop, desktop, nullptr};
  if (swayRuns()) providers.windows = std::make_shared<SwayWindows>();
  return providers;
}

}  // namespace desk::wl
