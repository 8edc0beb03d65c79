// The desktop on a Wayland compositor that offers the wlroots virtual pointer
// and the virtual keyboard protocols (sway and its kin).
#pragma once

#include <memory>
#include <string>

#include "desktop/desktop.h"

namespace wl {

// Connects to the compositor WAYLAND_DISPLAY names and sets up deskhand's
// virtual pointer and keyboard. Null, with `reason` saying why, when there is
// no such compositor or it lacks either protocol. `reason` otherwise tells
// what was found. The desktop reconnects by itself when the compositor goes
// and comes back; its calls are safe from any number of threads.
std::unique_ptr<desk::Desktop> openWaylandDesktop(std::string& reason);

}  // namespace wl
