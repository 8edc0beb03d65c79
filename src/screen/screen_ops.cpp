// The screen size for the command layer.
#include "screen/screen_ops.h"

#include "screen/screen_entry.h"

ScreenSize GetScreenSize() {
  const MMSizeInt32 size = get_screen_size();
  return {size.w, size.h};
}
