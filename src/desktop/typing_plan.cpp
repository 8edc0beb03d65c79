#include "desktop/typing_plan.h"

#include "base/utf8.h"
#include "desktop/keysyms.h"

namespace desk {
namespace {

bool breaksPaste(Keysym keysym) { return keysym == kTabKeysym || keysym == kReturnKeysym; }

}  // namespace

std::vector<TypingStep> planTyping(std::span<const TypedCharacter> text,
                                   const std::function<bool(Keysym)>& layoutHas) {
  const auto foreign = [&](size_t i) { return text[i].keysym != 0 && !layoutHas(text[i].keysym); };
  std::vector<TypingStep> steps;
  size_t next = 0;
  while (next < text.size()) {
    size_t end = next;
    if (!foreign(next)) {
      while (end < text.size() && !foreign(end)) ++end;
      steps.push_back({next, end, {}});
      next = end;
      continue;
    }
    // Up to the last foreign character before a tab, a line feed or the end.
    for (size_t i = next; i < text.size() && !breaksPaste(text[i].keysym); ++i) {
      if (foreign(i)) end = i + 1;
    }
    std::string pasted;
    for (size_t i = next; i < end; ++i) {
      if (const char32_t c = codePointOfKeysym(text[i].keysym); c != 0) appendUtf8(pasted, c);
    }
    steps.push_back({next, end, std::move(pasted)});
    next = end;
  }
  return steps;
}

}  // namespace desk
