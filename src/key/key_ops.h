// Keyboard operations for the command table: key names and texts in, keysyms
// down to the session's input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/session.h"

namespace desk {

// Presses ("down") or releases ("up") the key named `key` (see
// keysymOfKeyName), then pauses the key delay, and returns "". Checks the
// state first, then the key; the first failure is returned as its status text
// ("Invalid key state specified.", "Invalid key code specified.") and nothing
// is sent. Words are compared up to their first NUL.
std::string toggleKey(Session& session, std::string_view key, std::string_view state);

// Sets the pause after every successful key toggle to the low 32 bits of
// `delay` milliseconds (negative: no pause).
void setKeyDelay(Session& session, int64_t delay);

// Types `text` as planned by planText, with no pause between characters.
void typeText(Session& session, std::string_view text);

// typeText, then a pause of `seconds` whole seconds (none when 0 or less).
void typeTextThenWait(Session& session, std::string_view text, int64_t seconds);

// Deprecated: writes the notice, then types `text` up to its first NUL.
void typeTextDeprecated(Session& session, std::string_view text);

// Deprecated: writes the notice, then does what setKeyDelay does.
void setKeyDelayDeprecated(Session& session, int64_t delay);

}  // namespace desk
