// Characters as keysyms.
#include "desktop/keysyms.h"

#include <string_view>

namespace desk {
namespace {

struct CharacterRow {
  char character;
  Keysym keysym;
};

constexpr CharacterRow kCharacterRows[] = {
    {'~', 0x7E},  {'_', 0x5F},  {'[', 0x5B},  {']', 0x5D},  {'!', 0x21},
    {'#', 0x23},  {'$', 0x24},  {'%', 0x25},  {'&', 0x26},  {'*', 0x2A},
    {'+', 0x2B},  {',', 0x2C},  {'-', 0x2D},  {'.', 0x2E},  {'?', 0x3F},
    {'<', 0x3C},  {'>', 0x3E},  {'=', 0x3D},  {'@', 0x40},  {':', 0x3A},
    {';', 0x3B},  {'`', 0x60},  {'{', 0x7B},  {'}', 0x7D},  {'|', 0x7C},
    {'^', 0x5E},  {'(', 0x28},  {')', 0x29},  {' ', 0x20},  {'/', 0x2F},
    {'"', 0x27},  {'\'', 0x22}, {'\\', 0x5C}, {'\t', kTabKeysym}, {'\n', kReturnKeysym},
};

constexpr std::string_view kShiftedPunctuation = "~!@#$%^&*()_+{}|:\"<>?";

// True when `c` needs Shift on a US layout (A-Z and ~!@#$%^&*()_+{}|:"<>?).
bool needsShift(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c != '\0' && kShiftedPunctuation.find(c) != std::string_view::npos;
}

}  // namespace

Keysym keysymOfCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return static_cast<Keysym>(c);
  }
  for (const CharacterRow& row : kCharacterRows) {
    if (row.character == c) return row.keysym;
  }
  return 0;
}

TypedCharacter typedCharacter(char32_t c) {
  if (c == U'\t') return {kTabKeysym, kTabKeysym, 0};
  if (c == U'\n') return {kReturnKeysym, kReturnKeysym, 0};
  TypedCharacter typed{keysymOfCodePoint(c)};
  if (c >= 0x20 && c <= 0x7E) {
    const auto ascii = static_cast<char>(c);
    typed.usKey = keysymOfCharacter(ascii);
    typed.usModifiers = needsShift(ascii) ? kShift : 0;
  }
  return typed;
}

}  // namespace desk
