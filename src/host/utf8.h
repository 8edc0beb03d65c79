// UTF-8 sequence checks shared by the JSON reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when its first
// byte does not start one (overlong forms, encoded surrogates, code points past
// U+10FFFF and truncated sequences included). `s` must not be empty.
std::size_t Utf8SequenceLength(std::string_view s);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF, not a surrogate).
void AppendUtf8(std::string& out, uint32_t cp);

inline constexpr uint32_t kReplacementCodePoint = 0xfffd;
