// Text planning: what typing a text presses, character by character.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

// A UTF-8 text as the keysyms that type it. Tab and line feed are the Tab and
// Return keys, every other character its Unicode keysym; other control
// characters (C0, DEL, C1) are skipped, and a malformed sequence is typed as
// U+FFFD. The skipped characters are counted where they were, for operations
// that pace every character, typed or not.
struct PlannedText {
  std::vector<desk::Keysym> keysyms;
  std::size_t skippedBefore = 0;         // skipped characters before the first typed one
  std::vector<std::size_t> skippedAfter;  // per typed character, the skipped ones after it
};

PlannedText planText(std::string_view text);
