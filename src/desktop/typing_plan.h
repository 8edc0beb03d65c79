// How a desktop without a spare key types a text: the layout's characters as
// keys, the rest pasted.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "desktop/capabilities.h"

namespace desk {

// Characters [begin, end) of a text, typed as keys when `pasted` is empty,
// else pasted as `pasted` in one go.
struct TypingStep {
  size_t begin = 0;
  size_t end = 0;
  std::string pasted;
  bool operator==(const TypingStep&) const = default;
};

// Each paste is as long as keeps the text exact: it runs from a character the
// layout lacks to the last such character before the next tab, line feed or
// the text's end, carrying the layout's characters between them (a paste
// costs tens of milliseconds, a key a fraction of one). Tab and line feed
// stay keys: a field may take them as commands. Control characters type
// nothing, in a paste too.
std::vector<TypingStep> planTyping(std::span<const TypedCharacter> text,
                                   const std::function<bool(Keysym)>& layoutHas);

}  // namespace desk
