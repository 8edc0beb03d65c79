// Button numbers and wheel directions of the pointer layer.
#pragma once

#include <cstdint>

// An X core button number, handed to XTest unchanged.
using MMMouseButton = uint32_t;

inline constexpr MMMouseButton LEFT_BUTTON = 1;
inline constexpr MMMouseButton CENTER_BUTTON = 2;
inline constexpr MMMouseButton RIGHT_BUTTON = 3;
inline constexpr MMMouseButton WHEEL_UP_BUTTON = 4;
inline constexpr MMMouseButton WHEEL_DOWN_BUTTON = 5;

enum MMMouseWheelDirection : int32_t {
  DIRECTION_DOWN = -1,
  DIRECTION_UP = 1,
};
