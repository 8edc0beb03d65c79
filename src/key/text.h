// Text planning: what typing a text presses, character by character.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/capabilities.h"

namespace desk {

// A UTF-8 text as the characters that type it (see desk::typedCharacter).
// Control characters other than tab and line feed (C0, DEL, C1) are left out,
// and a malformed sequence is typed as U+FFFD. The plan is made once; the
// backend turns it into events.
std::vector<TypedCharacter> planText(std::string_view text);

}  // namespace desk
