// Keyboard operations for the command table: key names and texts in, keysyms
// down to the desktop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Presses ("down") or releases ("up") the key named `key` (see
// keysymOfKeyName), then pauses the key delay, and returns "". Checks the
// state first, then the key; the first failure is returned as its status text
// ("Invalid key state specified.", "Invalid key code specified.") and nothing
// is sent. Words are compared up to their first NUL.
std::string KeyToggle(std::string_view key, std::string_view state);

// Sets the pause after every successful key toggle to the low 32 bits of
// `delay` milliseconds (negative: no pause).
void SetKeyDelay(int64_t delay);
int32_t keyDelayMs();

// Types `str` as planned by planText. args: the pause after every character
// (default 0 ms), the extra pause after each character typed by the keyboard
// map (default 7 ms).
void TypeStr(const std::string& str, const std::vector<double>& args = {});

// TypeStr, then a pause of `delay` whole seconds (none when 0 or less).
void TypeStrDelay(const std::string& str, int64_t delay);

// Deprecated: writes the notice, then types `str` up to its first NUL at
// `delay`[0] characters per minute (no pause when absent or 0), pausing after
// every character, skipped ones included.
void TypeString(const std::string& str, const std::vector<int64_t>& delay = {});

// Deprecated: writes the notice, then does what SetKeyDelay does.
void SetKeyboardDelay(int64_t delay);
