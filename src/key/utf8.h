// UTF-8 decoding and the keysym names of Unicode characters.
#pragma once

#include <string>
#include <string_view>

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the character at the front of `text` and drops its bytes. A lead byte
// that starts no sequence, a continuation byte that is missing or wrong, an
// overlong form, a surrogate or a value beyond U+10FFFF gives U+FFFD and drops
// only the bytes examined, so decoding resumes at the next possible lead byte.
// Never reads beyond `text`. `text` must not be empty.
char32_t takeCodePoint(std::string_view& text);

// The keysym name of a Unicode character: "U" and four lower-case hexadecimal
// digits up to U+FFFF, eight beyond ("U00e9", "U0001f600").
std::string unicodeKeysymName(char32_t codePoint);
