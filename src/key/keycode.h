// Keysyms, modifier flags, and the keysym of each character that has a key.
#pragma once

#include <cstdint>

// An X keysym (the client library's KeySym: an unsigned long).
using MMKeyCode = unsigned long;

enum : MMKeyCode {
  K_NOT_A_KEY = 9999,
  K_META = 0xFFEB,
  K_LMETA = 0xFFEB,
  K_RMETA = 0xFFEC,
  K_ALT = 0xFFE9,
  K_LALT = 0xFFE9,
  K_RALT = 0xFFEA,
  K_CONTROL = 0xFFE3,
  K_LCONTROL = 0xFFE3,
  K_RCONTROL = 0xFFE4,
  K_SHIFT = 0xFFE1,
  K_LSHIFT = 0xFFE1,
  K_RSHIFT = 0xFFE2,
  K_MENU = K_NOT_A_KEY,
  K_NUMPAD_CLEAR = K_NOT_A_KEY,
};

// Modifier bits, valued as the X core modifier masks.
using MMKeyFlags = uint32_t;

enum : MMKeyFlags {
  MOD_NONE = 0,
  MOD_SHIFT = 1,    // ShiftMask
  MOD_CONTROL = 4,  // ControlMask
  MOD_ALT = 8,      // Mod1Mask
  MOD_META = 64,    // Mod4Mask
};

struct XSpecialCharacterMapping {
  char name;
  MMKeyCode code;
};

// The characters whose one-character text is not a keysym name. 35 rows, no
// terminator.
extern const XSpecialCharacterMapping XSpecialCharacterTable[35];

// XStringToKeysym, one call at a time: the client library loads its keysym
// database on the first name outside its built-in table, without a lock.
// 0 (NoSymbol) for a name that names no keysym.
MMKeyCode keysymForName(const char* name);

// The keysym for character `c`, or 0 (NoSymbol) when it has none. Needs no
// display connection.
MMKeyCode keyCodeForChar(char c);
