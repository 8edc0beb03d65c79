// Text planning: what typing a text presses, character by character.
#include "key/text.h"

#include "base/utf8.h"
#include "desktop/keysyms.h"

namespace {

desk::Keysym keysymOf(char32_t c) {
  if (c == U'\t') return desk::kTabKeysym;
  if (c == U'\n') return desk::kReturnKeysym;
  return desk::keysymOfCodePoint(c);
}

}  // namespace

PlannedText planText(std::string_view text) {
  PlannedText plan;
  while (!text.empty()) {
    const desk::Keysym keysym = keysymOf(takeCodePoint(text));
    if (keysym != 0) {
      plan.keysyms.push_back(keysym);
      plan.skippedAfter.push_back(0);
    } else if (plan.keysyms.empty()) {
      ++plan.skippedBefore;
    } else {
      ++plan.skippedAfter.back();
    }
  }
  return plan;
}
