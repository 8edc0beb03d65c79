// The keysyms both sides of the desktop interface agree on.
#include <gtest/gtest.h>

#include <string_view>

#include "desktop/keysyms.h"

namespace {

TEST(KeysymOfCharacter, QuoteRowsCrossAndOnlyKeysOfAUsKeyboardCount) {
  EXPECT_EQ(desk::keysymOfCharacter('"'), 0x27u);
  EXPECT_EQ(desk::keysymOfCharacter('\''), 0x22u);
  EXPECT_EQ(desk::keysymOfCharacter('\n'), 0xFF0Du);
  EXPECT_EQ(desk::keysymOfCharacter('\t'), 0xFF09u);
  EXPECT_EQ(desk::keysymOfCharacter('\\'), 0x5Cu);
  EXPECT_EQ(desk::keysymOfCharacter('\0'), 0u);
  EXPECT_EQ(desk::keysymOfCharacter('\r'), 0u);
  EXPECT_EQ(desk::keysymOfCharacter('\x7f'), 0u);
  EXPECT_EQ(desk::keysymOfCharacter('\xe9'), 0u);
  // Every other printable character is its own keysym.
  for (char c = 0x20; c < 0x7F; ++c) {
    if (c == '"' || c == '\'') continue;
    EXPECT_EQ(desk::keysymOfCharacter(c), static_cast<desk::Keysym>(c)) << c;
  }
}

TEST(KeysymOfCodePoint, LatinOneItselfOthersOffsetControlsNone) {
  const struct {
    char32_t c;
    desk::Keysym keysym;
  } cases[] = {
      {U'a', 0x61},       {U' ', 0x20},        {U'~', 0x7E},          {U'\u00A0', 0xA0},
      {U'é', 0xE9},       {U'ÿ', 0xFF},        {U'\u0100', 0x01000100}, {U'€', 0x010020AC},
      {U'😀', 0x0101F600}, {U'\uFFFD', 0x0100FFFD}, {U'\U0010FFFF', 0x0110FFFF},
      {U'\t', 0},         {U'\n', 0},          {U'\0', 0},            {U'\x7F', 0},
      {U'\x85', 0},       {U'\x9F', 0},        {char32_t{0x110000}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::keysymOfCodePoint(c.c), c.keysym) << static_cast<uint32_t>(c.c);
  }
}

}  // namespace
