// Typing walks texts one character at a time; these helpers do the decoding.
#include "key/utf8.h"

#include <cstdint>
#include <cstdio>

namespace {

struct SequenceShape {
  int length;          // bytes in the whole sequence, 0 for no valid lead byte
  char32_t leadBits;   // payload of the lead byte
  char32_t minimum;    // smallest value this length may encode (rejects overlong forms)
};

SequenceShape shapeOf(unsigned char lead) {
  if (lead < 0x80) return {1, lead, 0};
  if ((lead & 0xE0) == 0xC0) return {2, lead & 0x1Fu, 0x80};
  if ((lead & 0xF0) == 0xE0) return {3, lead & 0x0Fu, 0x800};
  if ((lead & 0xF8) == 0xF0) return {4, lead & 0x07u, 0x10000};
  return {0, 0, 0};
}

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

char32_t takeCodePoint(std::string_view& text) {
  const SequenceShape shape = shapeOf(static_cast<unsigned char>(text.front()));
  if (shape.length == 0) {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  char32_t value = shape.leadBits;
  size_t used = 1;
  for (; used < static_cast<size_t>(shape.length); ++used) {
    if (used >= text.size() || !isContinuation(text[used])) {
      text.remove_prefix(used);
      return kReplacementCharacter;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[used]) & 0x3Fu);
  }
  text.remove_prefix(used);
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < shape.minimum || surrogate || value > 0x10FFFF) return kReplacementCharacter;
  return value;
}

std::string unicodeKeysymName(char32_t codePoint) {
  char name[16];
  const auto value = static_cast<uint32_t>(codePoint);
  const int size = value <= 0xFFFF ? std::snprintf(name, sizeof name, "U%04x", value)
                                   : std::snprintf(name, sizeof name, "U%08x", value);
  return std::string(name, static_cast<size_t>(size));
}
