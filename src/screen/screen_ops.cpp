// The screen size for the command table.
#include "screen/screen_ops.h"

#include "desktop/desktop.h"

ScreenSize GetScreenSize() {
  const desk::Size size = desk::desktop().screenSize();
  return {size.w, size.h};
}
