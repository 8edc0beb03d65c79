// Key primitives on the X display, and the two routes that type characters.
#pragma once

#include <cstdint>

#include "key/keycode.h"

// Presses (`down`) or releases `code` with the modifiers in `flags`, on the
// shared connection: each set modifier first, in the order Super, Alt, Control,
// Shift (each followed by a sync and a pause below 0.5 ms), then the key and a
// sync. A keysym the keyboard map lacks is placed on the spare keycode and the
// matching release goes to the same keycode; keysym 0 sends nothing. Does
// nothing without a display.
void toggleKeyCode(MMKeyCode code, bool down, MMKeyFlags flags);

// Presses or releases the key of character `c`, adding Shift for the characters
// a US layout types shifted.
void toggleKey(char c, bool down, MMKeyFlags flags);

// True when `c` needs Shift on a US layout (A-Z and ~!@#$%^&*()_+{}|:"<>?).
bool toUpper(char c);

// Key route: types the low eight bits of `value` as one character. A character
// whose key and added Shift would type something else in the current layout and
// group (or that no key carries) goes by the mapping route instead.
void unicodeType(uint32_t value);

// Mapping route: types the keysym named `utf` by placing it on the spare
// keycode (one below the highest) on a connection of its own and pressing that
// keycode; characters take the key's two levels in turn and wait for clients
// to have taken in the previous rewrite. Mapping-route calls of concurrent
// tasks run one after another. A name without keysym, an unreachable display
// or an unreadable map skips the character. Always returns 0.
int input_utf(const char* utf);

// Types the UTF-8 text `str` up to its NUL, `cpm` characters per minute (0: no
// pause). ASCII goes by the key route, anything beyond by the mapping route; a
// malformed sequence is typed as U+FFFD.
void typeStringDelayed(const char* str, uint32_t cpm);
