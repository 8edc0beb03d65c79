// Typing text: every character must arrive exactly, by either route.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "key/key_fixture.h"
#include "key/key_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TextCase {
  const char* label;
  std::string text;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

std::string printableAsciiWithoutLess() {
  std::string text;
  for (char c = 0x20; c < 0x7F; ++c) {
    if (c != '<') text += c;
  }
  return text;
}

class TypeStrTest : public KeyboardTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TypeStrTest, TextArrivesExactly) {
  const TextCase& c = GetParam();
  TypeStr(c.text);
  ASSERT_TRUE(recorder().waitForText(c.expected)) << "got: " << recorder().text();
  EXPECT_EQ(recorder().text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypeStrTest,
    ::testing::Values(TextCase{"greeting", "Hello, World!", "Hello, World!"},
                      TextCase{"printable_ascii", printableAsciiWithoutLess(),
                               printableAsciiWithoutLess()},
                      TextCase{"beyond_ascii", "é€😀", "é€😀"},
                      TextCase{"cjk", "漢字かな한국", "漢字かな한국"},
                      TextCase{"mixed_routes", "naïve café ½", "naïve café ½"},
                      TextCase{"tab_newline_quote_backslash", "a\tb\nc\"d\\e", "a\tb\nc\"d\\e"},
                      TextCase{"other_controls_skipped", "x\ry\x01z\x7f\u0085!", "xyz!"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KeyboardTest, EmptyTextSendsNothing) {
  TypeStr("");
  TypeStr("-");
  ASSERT_TRUE(recorder().waitForText("-"));
  EXPECT_EQ(recorder().text(), "-");
}

}  // namespace

namespace {

// Every keysym of the server's map, read on a connection of the test's own.
struct KeyboardMap {
  int min = 0;
  int max = 0;
  int perKeycode = 0;
  std::vector<KeySym> keysyms;
};

KeyboardMap readKeyboardMap() {
  KeyboardMap map;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return map;
  XDisplayKeycodes(display, &map.min, &map.max);
  KeySym* keysyms =
      XGetKeyboardMapping(display, static_cast<KeyCode>(map.min), map.max - map.min + 1,
                          &map.perKeycode);
  map.keysyms.assign(keysyms, keysyms + (map.max - map.min + 1) * map.perKeycode);
  XFree(keysyms);
  XCloseDisplay(display);
  return map;
}

int openSockets() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds)) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).starts_with("socket:")) {
      ++count;
    }
  }
  closedir(fds);
  return count;
}

// Upper and lower case, several scripts, repeats: a decoder that read a press
// with the wrong map would lose, repeat or swap characters here.
const std::string kLongNonAscii =
    "éÉèÈàÀçÇñÑøØåÅæÆœŒßüÜöÖäÄ€£¥©®±µ¶§¿¡漢字かな한국ééé€€€😀😀ÆÆ";

TEST_F(KeyboardTest, ManyMappedCharactersInARowArriveExactly) {
  TypeStr(kLongNonAscii, {0.0, 0.0});  // no pause of the caller's between characters
  ASSERT_TRUE(recorder().waitForText(kLongNonAscii)) << "got: " << recorder().text();
  EXPECT_EQ(recorder().text(), kLongNonAscii);
}

TEST_F(KeyboardTest, ConcurrentTypingDoesNotSwapMappedCharacters) {
  std::string acutes;
  std::string euros;
  for (int i = 0; i < 30; ++i) {
    acutes += "é";
    euros += "€";
  }
  std::thread a([&] { TypeStr(acutes, {0.0, 0.0}); });
  std::thread b([&] { TypeStr(euros, {0.0, 0.0}); });
  a.join();
  b.join();
  ASSERT_TRUE(recorder().waitForText(acutes + euros)) << "got: " << recorder().text();
  int acuteCount = 0;
  int euroCount = 0;
  for (const RecordedKey& key : recorder().events()) {
    if (!key.press) continue;
    if (key.text == "é") ++acuteCount;
    if (key.text == "€") ++euroCount;
  }
  EXPECT_EQ(acuteCount, 30);
  EXPECT_EQ(euroCount, 30);
}

TEST_F(KeyboardTest, TypingChangesOnlyTheSpareKeycodesFirstKeysymAndClosesItsConnections) {
  const KeyboardMap before = readKeyboardMap();
  const int socketsBefore = openSockets();
  TypeStr("é€😀ab");
  ASSERT_TRUE(recorder().waitForText("é€😀ab"));
  EXPECT_EQ(openSockets(), socketsBefore);
  const KeyboardMap after = readKeyboardMap();
  ASSERT_EQ(after.perKeycode, before.perKeycode);
  ASSERT_EQ(after.keysyms.size(), before.keysyms.size());
  const size_t spareFirst = static_cast<size_t>(before.max - 1 - before.min) *
                            static_cast<size_t>(before.perKeycode);
  for (size_t i = 0; i < before.keysyms.size(); ++i) {
    if (i == spareFirst) continue;
    EXPECT_EQ(after.keysyms[i], before.keysyms[i]) << "keysym slot " << i;
  }
  EXPECT_EQ(after.keysyms[spareFirst], KeySym{0x1000000 + 0x1F600});  // the last one typed
}

TEST_F(KeyboardTest, TypeStrDelayPausesWholeSeconds) {
  const auto start = Clock::now();
  TypeStrDelay("ab", 1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1900));
  ASSERT_TRUE(recorder().waitForText("ab"));
  EXPECT_EQ(recorder().text(), "ab");

  const auto negativeStart = Clock::now();
  TypeStrDelay("c", -5);
  EXPECT_LT(Clock::now() - negativeStart, std::chrono::milliseconds(500));
}

TEST_F(KeyboardTest, TypeStringTypesBeyondAsciiThroughTheMap) {
  TypeString("Hi!\né😀");
  ASSERT_TRUE(recorder().waitForText("Hi!\né😀")) << "got: " << recorder().text();
  EXPECT_EQ(recorder().text(), "Hi!\né😀");
}

}  // namespace
