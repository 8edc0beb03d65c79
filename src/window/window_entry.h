// The entry function of the active-window query.
#pragma once

#include <cstdint>

// The process id of the active window, 0 when there is none or it cannot be
// read. Opens and closes a connection of its own; never ends the process.
int32_t get_PID();
