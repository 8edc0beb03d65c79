// How request integers become the 32-bit values the desktop takes.
#pragma once

#include <cstdint>

// The low 32 bits of `value`, read as signed (a modular conversion, defined
// since C++20): 2^32 + 5 is 5, 2^31 is INT32_MIN.
constexpr int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
