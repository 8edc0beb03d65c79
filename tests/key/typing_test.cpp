// Typing text: every character must arrive exactly, by either route, also in
// long runs and from concurrent requests.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_session.h"
#include "key/key_fixture.h"
#include "key/key_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct TextCase {
  const char* label;
  std::string text;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

std::string printableAscii() {
  std::string text;
  for (char c = 0x20; c < 0x7F; ++c) text += c;
  return text;
}

class TypeStrTest : public KeyboardTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TypeStrTest, TextArrivesExactly) {
  const TextCase& c = GetParam();
  desk::typeText(testSession(), c.text);
  EXPECT_TRUE(recorder().waitForText(c.expected)) << "got: " << recorder().typedText();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypeStrTest,
    ::testing::Values(TextCase{"greeting", "Hello, World!", "Hello, World!"},
                      // '<' included: the first key carrying it on a 105-key
                      // keyboard types '>' with the Shift added for it.
                      TextCase{"printable_ascii", printableAscii(), printableAscii()},
                      TextCase{"beyond_ascii", "é€😀", "é€😀"},
                      TextCase{"cjk", "漢字かな한국", "漢字かな한국"},
                      TextCase{"upper_case_beyond_ascii", "ÉÄÖÜŒЖΩ", "ÉÄÖÜŒЖΩ"},
                      TextCase{"mixed_routes", "naïve café ½ <b>", "naïve café ½ <b>"},
                      TextCase{"tab_newline_quote_backslash", "a\tb\nc\"d\\e", "a\tb\nc\"d\\e"},
                      TextCase{"other_controls_skipped", "x\ry\x01z\x7f\u0085!", "xyz!"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KeyboardTest, EmptyTextSendsNothing) {
  desk::typeText(testSession(), "");
  desk::typeText(testSession(), "-");
  EXPECT_TRUE(recorder().waitForText("-"));
}

// 500 characters from several scripts, cased pairs and repeats: a client that
// decoded a press with the map of the next character would lose, repeat or
// swap characters here.
std::string longNonAscii() {
  const std::vector<std::string> pool = {"é", "É", "è", "à", "ç", "Ç", "ñ", "ø", "å", "æ",
                                         "Æ", "œ", "ß", "ü", "Ü", "ö", "ä", "€", "£", "¥",
                                         "©", "±", "µ", "¶", "§", "¿", "漢", "字", "か", "な",
                                         "한", "Ж", "ж", "Ω", "λ", "😀", "é", "é", "€", "€"};
  std::string text;
  for (size_t i = 0; i < 500; ++i) text += pool[(i * 7 + i / 40) % pool.size()];
  return text;
}

TEST_F(KeyboardTest, FiveHundredMappedCharactersInARowArriveExactly) {
  const std::string text = longNonAscii();
  const auto start = Clock::now();
  desk::typeText(testSession(), text);  // as the command calls it: 7 ms after each keyboard-map change
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start);
  EXPECT_TRUE(recorder().waitForText(text, milliseconds(20000))) << "got: " << recorder().typedText();
  // Reported, not asserted: the settle wait grows on a loaded machine, and the
  // speed of the mapping route is the benchmark's to measure.
  RecordProperty("ms_per_mapped_character", std::to_string(elapsed.count() / 500));
}

TEST_F(KeyboardTest, ConcurrentTypingDoesNotTypeTheOtherRequestsCharacters) {
  std::string acutes;
  std::string euros;
  for (int i = 0; i < 30; ++i) {
    acutes += "é";
    euros += "€";
  }
  std::thread a([&] { desk::typeText(testSession(), acutes); });
  std::thread b([&] { desk::typeText(testSession(), euros); });
  a.join();
  b.join();
  ASSERT_TRUE(recorder().waitFor([](const XRecorder::Events& events) {
    size_t presses = 0;
    for (const RecordedEvent& event : events) presses += isPress(event) ? 1 : 0;
    return presses >= 60;
  }));
  ASSERT_TRUE(recorder().sync());
  int acuteCount = 0;
  int euroCount = 0;
  for (const RecordedEvent& key : keyEvents()) {
    if (!isPress(key) || key.text.empty()) continue;  // Shift has no text
    if (key.text == "é") ++acuteCount;
    else if (key.text == "€") ++euroCount;
    else ADD_FAILURE() << "foreign character: '" << key.text << "'";
  }
  EXPECT_EQ(acuteCount, 30);
  EXPECT_EQ(euroCount, 30);
}

TEST_F(KeyboardTest, TypeStrDelayPausesWholeSeconds) {
  const auto start = Clock::now();
  desk::typeTextThenWait(testSession(), "ab", 1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(1000));
  EXPECT_LT(elapsed, milliseconds(1900));
  EXPECT_TRUE(recorder().waitForText("ab"));

  const auto negativeStart = Clock::now();
  desk::typeTextThenWait(testSession(), "c", -5);
  EXPECT_LT(Clock::now() - negativeStart, milliseconds(500));
}

TEST_F(KeyboardTest, TypeStringTypesBeyondAsciiThroughTheMap) {
  desk::typeTextDeprecated(testSession(), "Hi!\n<é😀");
  EXPECT_TRUE(recorder().waitForText("Hi!\n<é😀")) << "got: " << recorder().typedText();
}

}  // namespace
