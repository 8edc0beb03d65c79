// Input, pointer position and screen geometry on a Wayland compositor that
// offers the wlroots virtual pointer and the virtual keyboard protocols (sway
// and its kin).
#pragma once

#include <memory>
#include <string>

#include "desktop/capabilities.h"

namespace desk::wl {

// deskhand's virtual pointer and keyboard, and what the compositor tells of
// its outputs and the pointer. Reconnects by itself when the compositor goes
// and comes back; its calls are safe from any number of threads.
class WaylandDesktop : public desk::Input, public desk::PointerPosition, public desk::Screen {};

// Connects to the compositor WAYLAND_DISPLAY names and sets up deskhand's
// virtual pointer and keyboard. Null, with `reason` saying why, when there is
// no such compositor or it lacks either protocol. `reason` otherwise tells
// what was found.
std::unique_ptr<WaylandDesktop> openWaylandDesktop(std::string& reason);

}  // namespace desk::wl
