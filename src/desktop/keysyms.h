// Keysym values both sides of the desktop interface agree on: those of single
// characters and of Unicode characters. Plain numbers, as X and xkbcommon
// define them, so that nothing above a backend needs a display header.
#pragma once

#include "desktop/desktop.h"

namespace desk {

inline constexpr Keysym kTabKeysym = 0xFF09;
inline constexpr Keysym kReturnKeysym = 0xFF0D;

// The keysym that the one-character key name `c` stands for: letters and
// digits are their own, the characters of a US keyboard's other keys (space,
// punctuation, tab, line feed) have a row of their own, anything else is 0.
// The quote rows cross on purpose: both keysyms share one key on a US layout,
// and the double quote gets Shift added when typed, so each still comes out as
// itself there.
Keysym keysymOfCharacter(char c);

// The keysym that types Unicode character `c`: Latin-1 characters are their
// own keysym, others U+0100 and beyond are 0x01000000 + c. 0 for control
// characters (C0, DEL, C1) and values beyond U+10FFFF.
constexpr Keysym keysymOfCodePoint(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return 0;
  if (c < 0x100) return static_cast<Keysym>(c);
  return 0x01000000u | static_cast<Keysym>(c);
}

}  // namespace desk
