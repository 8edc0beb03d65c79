// Which characters of a text go as keys and which are pasted, on a layout
// that has ASCII only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "desktop/keysyms.h"
#include "desktop/typing_plan.h"

namespace {

// The plan as one line: keys in [brackets] (_ for a control character),
// pastes in {braces}.
std::string planOf(const std::u32string& text) {
  std::vector<desk::TypedCharacter> typed;
  for (const char32_t c : text) typed.push_back(desk::typedCharacter(c));
  const auto asciiLayout = [](desk::Keysym k) {
    return (k >= 0x20 && k < 0x7F) || k == desk::kTabKeysym || k == desk::kReturnKeysym;
  };
  std::string line;
  size_t covered = 0;
  for (const desk::TypingStep& step : desk::planTyping(typed, asciiLayout)) {
    EXPECT_EQ(step.begin, covered) << "steps leave a gap or overlap";
    covered = step.end;
    if (!step.pasted.empty()) {
      line += "{" + step.pasted + "}";
      continue;
    }
    line += "[";
    for (size_t i = step.begin; i < step.end; ++i) {
      const char32_t c = desk::codePointOfKeysym(typed[i].keysym);
      line += c == 0       ? std::string("_")
              : c == U'\t' ? std::string("\\t")
              : c == U'\n' ? std::string("\\n")
                           : std::string(1, static_cast<char>(c));
    }
    line += "]";
  }
  EXPECT_EQ(covered, text.size());
  return line;
}

TEST(PlanTyping, PastesAsFewRunsAsKeepTheTextExact) {
  const struct {
    std::u32string text;
    std::string plan;
  } cases[] = {
      {U"", ""},
      {U"plain ascii", "[plain ascii]"},
      // The layout's characters between foreign ones go along in the paste.
      {U"Привет, мир", "{Привет, мир}"},
      {U"a Ж b ЖЖ c", "[a ]{Ж b ЖЖ}[ c]"},
      // Tab and line feed stay keys, so they split the pastes.
      {U"Жa\tbЖ\nЖ", "{Ж}[a\\tb]{Ж}[\\n]{Ж}"},
      {U"😀\t\t😀", "{😀}[\\t\\t]{😀}"},
      // A control character types nothing, in a paste too.
      {U"Ж\x01Ж", "{ЖЖ}"},
      {U"\x01"
       U"a",
       "[_a]"},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const char32_t ch : c.text) desk::appendUtf8(text, ch);
    EXPECT_EQ(planOf(c.text), c.plan) << text;
  }
}

}  // namespace
