// The X11 desktop: XTest input and Xlib/xcb queries on the display named by
// ":0.0" or DISPLAY.
#pragma once

#include <memory>

#include "desktop/desktop.h"

namespace x11 {

// Start-up step for the X11 desktop (the client library's thread support
// first, see startXlib); returns the desktop, which is never destroyed while
// requests may run.
std::unique_ptr<desk::Desktop> startX11Desktop();

}  // namespace x11
