// Key primitives on the X display, and the two routes that type characters.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "key/keycode.h"

// Presses (`down`) or releases `code` with the modifiers in `flags`, on the
// shared connection: each set modifier first, in the order Super, Alt, Control,
// Shift (each followed by a sync and a pause below 0.5 ms), then the key and a
// sync. A keysym the keyboard map lacks is placed on a free keycode, which
// stays placed while the key is held; the matching release goes to the same
// keycode, and a release of such a keysym not held sends nothing. Keysym 0
// sends nothing. Does nothing without a display.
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

// Mapping route: types the keysym named `utf` (see typeKeysyms). A name
// without keysym, an unreachable display or an unreadable map skips the
// character. Always returns 0.
int input_utf(const char* utf);

// The keysym of character `c` itself: printable ASCII is its own keysym, tab
// and line feed are the Tab and Return keys; 0 for other characters.
unsigned long keyRouteKeysym(char c);

// Called after each typed keysym, `placed` true when the keyboard map was
// changed for it (once per change).
using AfterKeysym = std::function<void(bool placed)>;

// Types `keysyms` in order. Printable ASCII, Tab and Return whose key (with
// the Shift a US layout adds) types them in the current layout and group go
// by the key route, exactly as toggleKey presses them; every other keysym is
// pressed where the keyboard has it in the current group, or placed on a free
// keycode first, many in one keyboard-map change (key/key_placer.h). Returns
// once the server has sent every event.
void typeKeysyms(std::span<const unsigned long> keysyms, const AfterKeysym& after);

// Types the UTF-8 text `str` up to its NUL, `cpm` characters per minute (0: no
// pause). ASCII goes by the key route, anything beyond by the mapping route; a
// malformed sequence is typed as U+FFFD.
void typeStringDelayed(const char* str, uint32_t cpm);
