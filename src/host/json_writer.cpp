// The encoder for response lines.
#include "host/json_writer.h"

#include <array>
#include <charconv>
#include <type_traits>

#include "base/utf8.h"

namespace desk {

namespace {

void appendUnicodeEscape(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
}

// The two-character escape letter for `c`, or 0 when it has none.
constexpr char shortEscape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// The HTML characters are escaped so a response can be embedded in a page as is.
constexpr bool needsUnicodeEscape(unsigned char c) { return c < 0x20 || c == '<' || c == '>' || c == '&'; }

// ASCII bytes that go out as they are.
constexpr std::array<bool, 256> kRawAscii = [] {
  std::array<bool, 256> raw{};
  for (int c = 0; c < 0x80; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    raw[byte] = shortEscape(byte) == 0 && !needsUnicodeEscape(byte);
  }
  return raw;
}();

void appendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 bytes hold any int64_t
  out.append(digits, end);
}

void appendValue(std::string& out, const ResultValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          appendJsonText(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          appendInteger(out, v);
        }
      },
      value);
}

}  // namespace

void appendJsonText(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII that goes out as it is, copied in one go.
    std::size_t run = i;
    while (run < text.size() && kRawAscii[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const char escape = shortEscape(c)) {
        out += '\\';
        out += escape;
      } else {
        appendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    const Utf8Character character = decodeUtf8(text.substr(i));
    if (!character.valid) {
      appendUnicodeEscape(out, kReplacementCharacter);
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source, so they never go raw.
    if (character.length == 3 && c == 0xe2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(text[i + 2]) & 1));
    } else {
      out.append(text.substr(i, character.length));
    }
    i += character.length;
  }
  out += '"';
}

void appendJsonObject(std::string& out, const ResultObject& object) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : object) {  // in ascending byte order
    if (!first) out += ',';
    first = false;
    appendJsonText(out, name);
    out += ':';
    appendValue(out, value);
  }
  out += '}';
}

void appendResponseLine(std::string& out, int64_t id, const ResultObject& result) {
  out += "{\"data\":";
  appendJsonObject(out, result);
  out += ",\"id\":";
  appendInteger(out, id);
  out += "}\n";
}

std::string encodeResponseLine(int64_t id, const ResultObject& result) {
  std::string line;
  line.reserve(128);  // any response but a long text, without growing
  appendResponseLine(line, id, result);
  return line;
}

}  // namespace desk
