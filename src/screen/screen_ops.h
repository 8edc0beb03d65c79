// The screen size for the command table.
#pragma once

#include <cstdint>

struct ScreenSize {
  int64_t w = 0;
  int64_t h = 0;
};

// The default screen's width and height in pixels; 0 and 0 without a display.
ScreenSize GetScreenSize();
