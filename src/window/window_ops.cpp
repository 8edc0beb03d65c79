// Window operations for the command table.
#include "window/window_ops.h"

#include "base/log.h"
#include "desktop/desktop.h"

int32_t GetPID() { return desk::desktop().activeProcessId(); }

BoundsResult GetBounds(int32_t pid) {
  const desk::WindowLookup found = desk::desktop().windowOfProcess(pid);
  if (found.error) {
    logLine("GetXid from Pid errors is:  " + *found.error);
    return {};
  }
  return {found.rect.x, found.rect.y, found.rect.w, found.rect.h};
}
