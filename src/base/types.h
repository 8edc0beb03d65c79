// Point and size records shared by the pointer, screen and window code.
#pragma once

#include <cstdint>

// A point in pixels of the root window.
struct MMPointInt32 {
  int32_t x = 0;
  int32_t y = 0;
};

// A size in pixels.
struct MMSizeInt32 {
  int32_t w = 0;
  int32_t h = 0;
};
