// Key-name, character and modifier lookups, and UTF-8 decoding.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "key/key_entry.h"
#include "key/keycode.h"
#include "key/keypress.h"
#include "key/utf8.h"

namespace {

struct KeyCodeCase {
  std::string name;
  int status;
  MMKeyCode key;
};

TEST(CheckKeyCodes, NamesAndCharacters) {
  const KeyCodeCase cases[] = {
      {"enter", 0, 0xFF0D},        {"Enter", -2, K_NOT_A_KEY}, {"ENTER", -2, K_NOT_A_KEY},
      {"esc", 0, 0xFF1B},          {"escape", 0, 0xFF1B},      {"a", 0, 0x61},
      {"A", 0, 0x41},              {"7", 0, 0x37},             {"!", 0, 0x21},
      {" ", 0, 0x20},              {"\t", 0, 0xFF09},          {"space", 0, 0x20},
      {"\r", 0, 0},                {"\x7f", 0, 0},             {"menu", -2, K_NOT_A_KEY},
      {"num_clear", -2, K_NOT_A_KEY}, {"", -2, K_NOT_A_KEY},   {"é", -2, K_NOT_A_KEY},
      {"f13", 0, 0xFFCA},          {"f24", 0, 0xFFD5},         {"numpad_7", 0, 0xFFB7},
      {"capslock", 0, 0xFFE6},     {"audio_mute", 0, 0x1008FF12},
      {"num+", 0, 0xFFAB},         {"num-", 0, 0xFFAD},        {"num*", 0, 0xFFAA},
      {"num/", 0, 0xFFAF},         {"num_enter", 0, 0xFF8D},   {"num_equal", 0, 0xFFBD},
      {"lights_kbd_down", 0, 0x1008FF06},
  };
  for (const KeyCodeCase& c : cases) {
    MMKeyCode key = 12345;
    EXPECT_EQ(CheckKeyCodes(c.name.c_str(), &key), c.status) << "'" << c.name << "'";
    EXPECT_EQ(key, c.key) << "'" << c.name << "'";
  }
  EXPECT_EQ(CheckKeyCodes("enter", nullptr), -1);
}

TEST(KeyNames, TableShape) {
  EXPECT_EQ(key_names[106].name, nullptr);
  EXPECT_EQ(key_names[106].key, K_NOT_A_KEY);
  EXPECT_STREQ(key_names[0].name, "backspace");
  EXPECT_STREQ(key_names[105].name, "lights_kbd_down");
  for (int i = 0; i < 106; ++i) {
    for (int j = i + 1; j < 106; ++j) EXPECT_STRNE(key_names[i].name, key_names[j].name);
  }
}

TEST(KeyCodeForChar, QuoteRowsCrossAndTableEnds) {
  EXPECT_EQ(keyCodeForChar('"'), 0x27u);
  EXPECT_EQ(keyCodeForChar('\''), 0x22u);
  EXPECT_EQ(keyCodeForChar('\n'), 0xFF0Du);
  EXPECT_EQ(keyCodeForChar('\\'), 0x5Cu);
  EXPECT_EQ(keyCodeForChar('\0'), 0u);
}

TEST(CheckKeyFlags, StoresTheNamedFlag) {
  const struct {
    const char* name;
    int status;
    MMKeyFlags flags;
  } cases[] = {
      {"Shift", -2, 77},          {"right_shift", 0, MOD_SHIFT}, {"lcmd", 0, MOD_META},
      {"none", 0, MOD_NONE},      {"ralt", 0, MOD_ALT},          {"rctrl", 0, MOD_CONTROL},
      {"", -2, 77},
  };
  for (const auto& c : cases) {
    MMKeyFlags flags = 77;
    EXPECT_EQ(CheckKeyFlags(c.name, &flags), c.status) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  EXPECT_EQ(CheckKeyFlags("alt", nullptr), -1);
}

TEST(GetFlagsFromValue, AddsUntilTheFirstBadName) {
  const struct {
    std::vector<const char*> names;
    int status;
    MMKeyFlags flags;
  } cases[] = {
      {{"alt", "shift"}, 0, 9},
      {{"ctrl", "cmd"}, 0, 68},
      {{"alt", "Ctrl", "shift"}, -2, 8},
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    MMKeyFlags flags = MOD_NONE;
    EXPECT_EQ(GetFlagsFromValue(c.names.data(), &flags, static_cast<int32_t>(c.names.size())),
              c.status);
    EXPECT_EQ(flags, c.flags);
  }
  EXPECT_EQ(GetFlagsFromValue(nullptr, nullptr, 0), -1);
}

TEST(ToUpper, ShiftSetIsTheUsShiftedCharacters) {
  const std::string_view shifted = "ABCXYZ~!@#$%^&*()_+{}|:\"<>?";
  const std::string_view plain = "abz09`-=[]\\;',./ \t\n";
  for (char c : shifted) EXPECT_TRUE(toUpper(c)) << c;
  for (char c : plain) EXPECT_FALSE(toUpper(c)) << c;
  EXPECT_FALSE(toUpper('\0'));
}

TEST(Utf8, DecodesAndReplacesWithoutReadingPastTheEnd) {
  const struct {
    std::string_view bytes;
    std::u32string expected;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"aé€😀"},
      {"\x80x", U"\uFFFDx"},            // stray continuation byte
      {"\xF8x", U"\uFFFDx"},            // no such lead byte
      {"\xE2\x82", U"\uFFFD"},          // cut short by the end
      {"\xC3x", U"\uFFFDx"},            // continuation missing
      {"\xC0\xAF", U"\uFFFD"},          // overlong
      {"\xED\xA0\x80", U"\uFFFD"},      // surrogate
  };
  for (const auto& c : cases) {
    std::string_view text = c.bytes;
    std::u32string decoded;
    while (!text.empty()) decoded += takeCodePoint(text);
    EXPECT_EQ(decoded, c.expected);
  }
  EXPECT_EQ(unicodeKeysymName(U'é'), "U00e9");
  EXPECT_EQ(unicodeKeysymName(U'€'), "U20ac");
  EXPECT_EQ(unicodeKeysymName(U'😀'), "U0001f600");
}

}  // namespace
