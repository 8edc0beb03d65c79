// The active window, its process id, and a window's on-screen rectangle, read
// over the kept query connection (queryDisplay).
#pragma once

#include <cstdint>

#include "desktop/capabilities.h"

namespace x11 {

// The process id of the active window ("_NET_ACTIVE_WINDOW", else the input
// focus): the low 32 bits of its "_NET_WM_PID" read as signed; 0 when there
// is none or it cannot be read.
int32_t activeProcessId();

// The rectangle of window `window` in root coordinates, grown by its
// "_NET_FRAME_EXTENTS" (sums and differences wrap in 32 bits). All zero when
// there is no active window carrying "_NET_WM_PID" (the check concerns the
// active window, not `window`) or no connection; a vanished window measures
// as zero, its frame extents included.
desk::Rect windowRect(uint32_t window);

}  // namespace x11
