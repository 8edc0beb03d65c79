// The size of the shared connection's default screen.
#include "screen/screen.h"

#include <X11/Xlib.h>

#include "base/xdisplay.h"

MMSizeInt32 getMainDisplaySize() {
  Display* display = XGetMainDisplay();
  if (display == nullptr) return {};
  const int screen = DefaultScreen(display);
  return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}
