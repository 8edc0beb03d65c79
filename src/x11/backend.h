// The X11 backend: XTest input and Xlib/xcb queries on the display named by
// ":0.0" or DISPLAY. It provides every capability.
#pragma once

#include <optional>
#include <string>

#include "desktop/session.h"

namespace desk::x11 {

// Worth trying wherever the program runs: the display is opened on first use.
bool probe();

// Start-up step (the client library's thread support first, see startXlib):
// the providers, never destroyed while requests may run. Never fails; a
// display that cannot be reached makes every call do nothing or answer zeros.
std::optional<desk::Providers> start(std::string& note);

}  // namespace desk::x11
