// Text planning: what typing a text presses, character by character.
#include "key/text.h"

#include "base/utf8.h"
#include "desktop/keysyms.h"

namespace desk {

std::vector<TypedCharacter> planText(std::string_view text) {
  std::vector<TypedCharacter> plan;
  plan.reserve(text.size());
  while (!text.empty()) {
    const TypedCharacter typed = typedCharacter(takeCodePoint(text));
    if (typed.keysym != 0) plan.push_back(typed);
  }
  return plan;
}

}  // namespace desk
