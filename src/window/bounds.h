// The on-screen rectangle of a window, the window manager's frame included.
#pragma once

#include <cstdint>

#include "window/window.h"
#include "window/xprops.h"

// The rectangle of window `pid` (a window identifier) in root coordinates,
// grown by its "_NET_FRAME_EXTENTS". The zero rectangle when there is no valid
// active window (the check concerns the active window, not `pid`) or no
// connection; a vanished window measures as zero. `isHwnd` is ignored.
Bounds get_bounds(uintptr_t pid, uintptr_t isHwnd);

// The client rectangle of window `pid` in root coordinates, without border and
// frame, measured on the check's connection after a fresh active-window check.
// Zero when that check fails. `isHwnd` is ignored.
Bounds get_client(WindowCheck& check, uintptr_t pid, uintptr_t isHwnd);
