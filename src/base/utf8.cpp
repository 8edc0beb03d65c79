// The one UTF-8 codec.
#include "base/utf8.h"

namespace desk {

namespace {

struct SequenceShape {
  std::size_t length;  // bytes in the whole sequence, 0 for no valid lead byte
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

Utf8Character decodeUtf8(std::string_view text) {
  const SequenceShape shape = shapeOf(static_cast<unsigned char>(text.front()));
  if (shape.length == 0) return {kReplacementCharacter, 1, false};
  char32_t value = shape.leadBits;
  std::size_t used = 1;
  for (; used < shape.length; ++used) {
    if (used >= text.size() || !isContinuation(text[used])) {
      return {kReplacementCharacter, used, false};
    }
    value = (value << 6) | (static_cast<unsigned char>(text[used]) & 0x3Fu);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < shape.minimum || surrogate || value > 0x10FFFF) {
    return {kReplacementCharacter, used, false};
  }
  return {value, used, true};
}

std::size_t encodeUtf8(char32_t codePoint, char* out) {
  const auto cp = static_cast<uint32_t>(codePoint);
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xc0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (cp & 0x3f));
  return 4;
}

void appendUtf8(std::string& out, char32_t codePoint) {
  char bytes[4];
  out.append(bytes, encodeUtf8(codePoint, bytes));
}

}  // namespace desk
