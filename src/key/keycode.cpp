// The character table: which keysym a single typed character stands for.
#include "key/keycode.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

const XSpecialCharacterMapping XSpecialCharacterTable[35] = {
    {'~', XK_asciitilde},
    {'_', XK_underscore},
    {'[', XK_bracketleft},
    {']', XK_bracketright},
    {'!', XK_exclam},
    {'#', XK_numbersign},
    {'$', XK_dollar},
    {'%', XK_percent},
    {'&', XK_ampersand},
    {'*', XK_asterisk},
    {'+', XK_plus},
    {',', XK_comma},
    {'-', XK_minus},
    {'.', XK_period},
    {'?', XK_question},
    {'<', XK_less},
    {'>', XK_greater},
    {'=', XK_equal},
    {'@', XK_at},
    {':', XK_colon},
    {';', XK_semicolon},
    {'`', XK_grave},
    {'{', XK_braceleft},
    {'}', XK_braceright},
    {'|', XK_bar},
    {'^', XK_asciicircum},
    {'(', XK_parenleft},
    {')', XK_parenright},
    {' ', XK_space},
    {'/', XK_slash},
    // The quote rows cross on purpose: both keysyms share one key on a US
    // layout, and the double quote gets Shift added when typed, so each still
    // comes out as itself there.
    {'"', XK_apostrophe},
    {'\'', XK_quotedbl},
    {'\\', XK_backslash},
    {'\t', XK_Tab},
    {'\n', XK_Return},
};

MMKeyCode keysymForName(const char* name) {
  static std::mutex lookup_mutex;
  const std::lock_guard lock(lookup_mutex);
  return XStringToKeysym(name);
}

MMKeyCode keyCodeForChar(char c) {
  const char text[2] = {c, '\0'};
  if (const KeySym sym = keysymForName(text); sym != NoSymbol) return sym;
  for (const XSpecialCharacterMapping& row : XSpecialCharacterTable) {
    if (row.name == c) return row.code;
  }
  return NoSymbol;
}
