// The one place where characters become keysyms, for key names and texts
// alike. Plain numbers, as X and xkbcommon define them, so that nothing above
// a backend needs a display header.
#pragma once

#include "desktop/capabilities.h"

namespace desk {

inline constexpr Keysym kTabKeysym = 0xFF09;
inline constexpr Keysym kReturnKeysym = 0xFF0D;

// The keysym of the key that the one-character key name `c` stands for on a
// US keyboard: letters and digits are their own, the characters of the other
// keys (space, punctuation, tab, line feed) have a row of their own, anything
// else is 0. The quote rows cross on purpose: both keysyms share one key on a
// US layout, and the double quote gets Shift added when typed, so each still
// comes out as itself there.
Keysym keysymOfCharacter(char c);

// The keysym that types Unicode character `c`: Latin-1 characters are their
// own keysym, others U+0100 and beyond are 0x01000000 + c. 0 for control
// characters (C0, DEL, C1) and values beyond U+10FFFF.
constexpr Keysym keysymOfCodePoint(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return 0;
  if (c < 0x100) return static_cast<Keysym>(c);
  return 0x01000000u | static_cast<Keysym>(c);
}

// The character keysym `k` types: the inverse of keysymOfCodePoint, with Tab
// and Return as tab and line feed; 0 for any other keysym.
constexpr char32_t codePointOfKeysym(Keysym k) {
  if (k == kTabKeysym) return U'\t';
  if (k == kReturnKeysym) return U'\n';
  if (k >= 0x20 && k < 0x100 && (k < 0x7F || k >= 0xA0)) return static_cast<char32_t>(k);
  if ((k & 0xFF000000u) == 0x01000000u && (k & 0xFFFFFFu) >= 0x100 && (k & 0xFFFFFFu) <= 0x10FFFF) {
    return static_cast<char32_t>(k & 0xFFFFFFu);
  }
  return 0;
}

// Character `c` of a text as typed: tab and line feed are the Tab and Return
// keys, every other character its Unicode keysym (keysym 0 for the other
// control characters, which type nothing). Printable ASCII, tab and line feed
// also get their US key and its Shift.
TypedCharacter typedCharacter(char32_t c);

}  // namespace desk
