// Key and modifier names, the key delay, and the key entry functions.
#pragma once

#include <cstdint>

#include "key/keycode.h"

struct KeyNames {
  const char* name;
  MMKeyCode key;
};

// 106 named keys, then a terminator row {nullptr, K_NOT_A_KEY}.
extern const KeyNames key_names[107];

// Fills `key` with the keysym of key name `k`: a one-byte name is a character
// (keysym 0 when it has none, still status 0). Returns 0, -1 for a null `key`,
// -2 for a name outside the table or one that names no key (`key` then holds
// K_NOT_A_KEY).
int CheckKeyCodes(const char* k, MMKeyCode* key);

// Stores (not adds) the flag of modifier name `f`. Returns 0, -1 for a null
// `flags`, -2 for an unknown name (`flags` untouched).
int CheckKeyFlags(const char* f, MMKeyFlags* flags);

// ORs the flags of the `num` names in `value` into `flags`. Returns 0, -1 for a
// null `flags`, or the status of the first rejected name (bits added so far
// stay).
int GetFlagsFromValue(const char* const value[], MMKeyFlags* flags, int32_t num);

// Stores the low 32 bits of `val`, read as signed, as the pause in milliseconds
// after every successful key entry call.
void set_keyboard_delay(uintptr_t val);
int32_t get_keyboard_delay();

// Presses ("down") or releases ("up") key `k` with up to two modifier names
// (`akey`, `keyT`; "null" for none). Checks the state, then the modifiers, then
// the key; the first failure is returned as a status text and nothing is sent.
// Returns "" after acting and pausing the key delay. The texts are static.
const char* key_toggle(const char* k, const char* d, const char* akey, const char* keyT);

// As key_toggle, with keyArr[0] the state and keyArr[1..num-1] modifier names.
const char* key_Toggles(const char* k, const char* const keyArr[], int32_t num);

// TypeString's lower layer: typeStringDelayed with `cpm` cut to 32 bits.
void type_string_delayed(const char* str, uintptr_t cpm);
