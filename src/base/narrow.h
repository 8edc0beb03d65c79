// How request values are narrowed on their way to the desktop: integers to 32
// bits, words to the text before their first NUL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace desk {

// The low 32 bits of `value`, read as signed (a modular conversion, defined
// since C++20): 2^32 + 5 is 5, 2^31 is INT32_MIN.
constexpr int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// The text before the first NUL of `text`: the protocol's words ("down",
// "up", key names) have always been compared as C strings.
constexpr std::string_view beforeNul(std::string_view text) {
  return text.substr(0, std::min(text.size(), text.find('\0')));
}

}  // namespace desk
