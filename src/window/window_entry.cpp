// The entry function of the active-window query.
#include "window/window_entry.h"

#include "window/window.h"

int32_t get_PID() {
  WindowCheck check;
  return WGetPID(check);
}
