// Texts in requests and texts read back: the helpers the typing tests share.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.h"

// Texts every backend must type exactly: every printable ASCII character,
// Latin with diacritics, Cyrillic, CJK and Hangul, emoji, tab and line feed,
// and more distinct characters than there are printable keys (placed in
// several rounds).
inline const char* const kTextsEveryBackendTypes[] = {
    "Hello, World! 0123456789 ~`!@#$%^&*()_+-={}[]|\\:;\"'<>,.?/",
    "Grüße, café, naïve, smørrebrød, Łódź, ñandú",
    "Привет, мир! Съешь же ещё этих мягких французских булок",
    "日本語のテキストと中文字符和한국어",
    "😀👍🎉🚀",
    "tab\there\nline feed\n",
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
};

// `text` as a JSON string, quotes included; control characters escaped.
inline std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::u32string codePoints(std::string_view text) {
  std::u32string points;
  while (!text.empty()) points += desk::takeCodePoint(text);
  return points;
}

// The characters of `all` that `alphabet` uses, in order: one text's share of
// what two texts typed at once left behind.
inline std::string charactersOf(const std::string& all, const std::string& alphabet) {
  const std::u32string pool = codePoints(alphabet);
  std::string picked;
  for (const char32_t c : codePoints(all)) {
    if (pool.find(c) != std::u32string::npos) desk::appendUtf8(picked, c);
  }
  return picked;
}

// Bytes as lower-case hexadecimal, two digits each, and back: how the tests'
// own clients carry texts on a line.
inline std::string hexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    hex += kDigits[static_cast<unsigned char>(byte) >> 4U];
    hex += kDigits[static_cast<unsigned char>(byte) & 0xFU];
  }
  return hex;
}

inline std::string unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}
