// Key names and text planning: what a name or a text stands for, before any
// desktop is asked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "key/key_names.h"
#include "key/text.h"

namespace {

TEST(KeyNames, NamesAndCharacters) {
  const struct {
    std::string name;
    std::optional<desk::Keysym> keysym;
  } cases[] = {
      {"enter", 0xFF0D},       {"Enter", std::nullopt},    {"ENTER", std::nullopt},
      {"esc", 0xFF1B},         {"escape", 0xFF1B},         {"a", 0x61},
      {"A", 0x41},             {"7", 0x37},                {"!", 0x21},
      {" ", 0x20},             {"\t", 0xFF09},             {"space", 0x20},
      {"\r", 0},               {"\x7f", 0},                {"menu", std::nullopt},
      {"num_clear", std::nullopt}, {"", std::nullopt},     {"é", std::nullopt},
      {"f13", 0xFFCA},         {"f24", 0xFFD5},            {"numpad_7", 0xFFB7},
      {"capslock", 0xFFE6},    {"audio_mute", 0x1008FF12}, {"backspace", 0xFF08},
      {"num+", 0xFFAB},        {"num-", 0xFFAD},           {"num*", 0xFFAA},
      {"num/", 0xFFAF},        {"num_enter", 0xFF8D},      {"num_equal", 0xFFBD},
      {"lights_kbd_down", 0x1008FF06}, {"right_shift", 0xFFE2}, {"command", 0xFFEB},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::keysymOfKeyName(c.name), c.keysym) << "'" << c.name << "'";
}

// Every character as its keysym; the characters of a US keyboard also carry
// the key that types them there and its Shift.
TEST(TextPlan, KeysymsPerCharacterWithUsKeysAndNoControlCharacters) {
  using T = desk::TypedCharacter;
  constexpr desk::Modifiers S = desk::kShift;
  const struct {
    std::string text;
    std::vector<T> plan;
  } cases[] = {
      {"aZ~", {{0x61, 0x61, 0}, {0x5A, 0x5A, S}, {0x7E, 0x7E, S}}},
      {"\"'", {{0x22, 0x27, S}, {0x27, 0x22, 0}}},  // the quote rows cross
      {"\t\n", {{0xFF09, 0xFF09, 0}, {0xFF0D, 0xFF0D, 0}}},
      {"\r\x01" "a\x7f\x1b" "b", {{0x61, 0x61, 0}, {0x62, 0x62, 0}}},
      {std::string("a\0b", 3), {{0x61, 0x61, 0}, {0x62, 0x62, 0}}},
      {"é€\xC2\x85😀", {{0xE9, 0, 0}, {0x010020AC, 0, 0}, {0x0101F600, 0, 0}}},  // U+0085 is C1
      {"\xFF" "a", {{0x0100FFFD, 0, 0}, {0x61, 0x61, 0}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::planText(c.text), c.plan) << c.text;
}

}  // namespace
