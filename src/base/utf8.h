// The one UTF-8 codec: the JSON reader and writer, text typing and the tests'
// recording client all decode and encode through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace desk {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The character at the front of a text and how many bytes it takes.
struct Utf8Character {
  char32_t codePoint = kReplacementCharacter;  // U+FFFD when not valid
  std::size_t length = 0;                      // bytes examined, at least 1
  bool valid = false;
};

// Decodes the character at the front of `text` (which must not be empty). A
// lead byte that starts no sequence, a continuation byte that is missing or
// wrong, an overlong form, a surrogate or a value beyond U+10FFFF is not valid;
// `length` then counts only the bytes examined, so decoding resumes at the next
// possible lead byte. Never reads beyond `text`.
Utf8Character decodeUtf8(std::string_view text);

// Decodes the front character of `text` and drops its bytes; U+FFFD for an
// invalid sequence.
inline char32_t takeCodePoint(std::string_view& text) {
  const Utf8Character character = decodeUtf8(text);
  text.remove_prefix(character.length);
  return character.codePoint;
}

// Writes the UTF-8 form of `codePoint` (at most U+10FFFF, not a surrogate) to
// `out`, which has room for 4 bytes, and returns how many bytes it took.
std::size_t encodeUtf8(char32_t codePoint, char* out);

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace desk
