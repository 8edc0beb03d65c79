// Keyboard operations as the command table calls them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Presses or releases `key`. args: the state ("down"/"up"), then modifier
// names; more than three go through the many-modifier entry. Returns the entry
// function's status text ("" for success).
std::string KeyToggle(const std::string& key, const std::vector<std::string>& args = {});

// Sets the pause after every successful key toggle to the low 32 bits of
// `delay` milliseconds (negative: no pause).
void SetKeyDelay(int64_t delay);

// Types `str`: printable ASCII, tab, line feed as key presses, other characters
// by the keyboard map; other control characters are skipped. args: the pause
// after every character (default 0 ms), the extra pause after a character
// that needed the keyboard map changed, once per change (default 7 ms).
void TypeStr(const std::string& str, const std::vector<double>& args = {});

// TypeStr, then a pause of `delay` whole seconds (none when 0 or less).
void TypeStrDelay(const std::string& str, int64_t delay);

// Deprecated: writes the notice, then types `str` at `delay`[0] characters
// per minute (no pause when absent or 0).
void TypeString(const std::string& str, const std::vector<int64_t>& delay = {});

// Deprecated: writes the notice, then does what SetKeyDelay does.
void SetKeyboardDelay(int64_t delay);
