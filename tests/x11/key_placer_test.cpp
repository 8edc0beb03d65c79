// The X11 typing route and key placer under real layouts: every character
// arrives as itself, the key route stays as it is where it already types the
// right character, and placing leaves the rest of the keyboard map alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_session.h"
#include "base/utf8.h"
#include "key/key_fixture.h"
#include "support/x_server.h"
#include "key/key_ops.h"

#include <X11/keysym.h>

namespace {

using std::chrono::milliseconds;

std::string layoutText() {
  std::string text;
  for (char c = 0x20; c < 0x7F; ++c) text += c;
  return text + "é€😀\t\n";
}

struct LayoutCase {
  const char* label;
  const char* setxkbmap;
  bool lockSecondGroup;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class LayoutTypingTest : public LayoutTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTypingTest, EveryCharacterArrivesAsItselfByEachTypingOperation) {
  ASSERT_TRUE(setLayout(GetParam().setxkbmap, GetParam().lockSecondGroup));
  ASSERT_TRUE(recorder().sync());
  const std::string text = layoutText();
  const struct {
    const char* operation;
    void (*type)(const std::string&);
  } operations[] = {
      {"TypeStr", [](const std::string& t) { desk::typeText(testSession(), t); }},
      {"TypeString", [](const std::string& t) { desk::typeTextDeprecated(testSession(), t); }},
      {"TypeStrDelay", [](const std::string& t) { desk::typeTextThenWait(testSession(), t, 0); }},
  };
  for (const auto& operation : operations) {
    recorder().clear();
    operation.type(text);
    EXPECT_TRUE(recorder().waitForText(text, milliseconds(10000)))
        << operation.operation << " got: " << recorder().typedText();
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTypingTest,
                         ::testing::Values(LayoutCase{"us", "us", false},
                                           LayoutCase{"de", "de", false},
                                           LayoutCase{"fr", "fr", false},
                                           LayoutCase{"us_ru_second_group", "-layout us,ru", true},
                                           LayoutCase{"dvorak", "us -variant dvorak", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A client takes key presses in one after another, so a slow one reaches a
// placed keycode's press only after every character typed before it, those
// typed on the keyboard's own keys in earlier requests included. The placer
// assumes a slow client takes in 250 presses a second and never overwrites a
// keycode before such a client could have reached its last press.
TEST_F(LayoutTest, PlacedKeycodesWaitForTheCharactersTypedBeforeThemOnOwnKeys) {
  ASSERT_TRUE(setLayout("us", false));
  ASSERT_TRUE(recorder().sync());
  const std::string ascii(500, 'a');
  std::string forty;  // forty distinct keysyms: every free keycode, both levels
  for (char32_t c = 0x5000; c < 0x5028; ++c) desk::appendUtf8(forty, c);
  std::string fortyFirst;
  desk::appendUtf8(fortyFirst, 0x5028);

  recorder().clear();
  desk::typeText(testSession(), ascii);
  const auto start = std::chrono::steady_clock::now();
  desk::typeText(testSession(), forty);
  desk::typeText(testSession(), fortyFirst);  // overwrites a keycode pressed in the text before
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(recorder().waitForText(ascii + forty + fortyFirst, milliseconds(10000)))
      << "got: " << recorder().typedText();
  // 500 characters at 250 a second: 2 s before the forty were taken in.
  EXPECT_GE(took, milliseconds(1500));
}

TEST_F(KeyboardTest, KeyRouteOnTheUsLayoutSendsTheSameKeysAndShifts) {
  const unsigned shift = keycodeOf(XK_Shift_L);
  const unsigned a = keycodeOf(XK_a);
  const unsigned exclam = keycodeOf(XK_exclam);
  const unsigned apostrophe = keycodeOf(XK_apostrophe);
  struct Key {
    bool press;
    unsigned keycode;
    bool operator==(const Key&) const = default;
  };
  // Shift down, key down, Shift up, key up for the shifted ones; the double
  // quote on the apostrophe's key.
  const std::vector<Key> expected = {
      {true, a},          {false, a},          {true, shift},       {true, a},
      {false, shift},     {false, a},          {true, shift},       {true, exclam},
      {false, shift},     {false, exclam},     {true, shift},       {true, apostrophe},
      {false, shift},     {false, apostrophe},
  };
  desk::typeText(testSession(), "aA!\"");
  ASSERT_TRUE(recorder().waitForText("aA!\""));
  ASSERT_TRUE(waitForKeys(expected.size()));  // the last release comes after the text
  ASSERT_TRUE(recorder().sync());
  std::vector<Key> sent;
  for (const RecordedEvent& event : keyEvents()) sent.push_back({isPress(event), event.keycode});
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].press, expected[i].press) << "event " << i;
    EXPECT_EQ(sent[i].keycode, expected[i].keycode) << "event " << i;
  }
}

// The whole keyboard map as the core protocol and the keyboard extension show
// it, read on a connection of the test's own.
struct KeyboardSnapshot {
  int min = 0;
  int max = 0;
  std::vector<std::vector<KeySym>> core;  // per keycode
  struct XkbKey {
    int groups = 0;
    int width = 0;
    std::vector<int> types;
    std::vector<KeySym> syms;
    bool operator==(const XkbKey&) const = default;
  };
  std::vector<XkbKey> xkb;  // per keycode
  int typeCount = 0;
};

KeyboardSnapshot snapshot() {
  KeyboardSnapshot shot;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return shot;
  XDisplayKeycodes(display, &shot.min, &shot.max);
  int per = 0;
  KeySym* core = XGetKeyboardMapping(display, static_cast<KeyCode>(shot.min),
                                     shot.max - shot.min + 1, &per);
  for (int code = shot.min; code <= shot.max; ++code) {
    const KeySym* row = core + (code - shot.min) * per;
    shot.core.emplace_back(row, row + per);
  }
  XFree(core);
  XkbDescPtr desc = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (desc != nullptr) {
    shot.typeCount = desc->map->num_types;
    for (int code = shot.min; code <= shot.max; ++code) {
      KeyboardSnapshot::XkbKey key;
      key.groups = XkbKeyNumGroups(desc, code);
      key.width = XkbKeyGroupsWidth(desc, code);
      for (int group = 0; group < key.groups; ++group) {
        key.types.push_back(XkbKeyKeyTypeIndex(desc, code, group));
      }
      const KeySym* syms = XkbKeySymsPtr(desc, code);
      key.syms.assign(syms, syms + XkbKeyNumSyms(desc, code));
      shot.xkb.push_back(key);
    }
    XkbFreeKeyboard(desc, 0, True);
  }
  XCloseDisplay(display);
  return shot;
}

class KeyboardMapTest : public LayoutTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(KeyboardMapTest, TypingPlacesOnlyOnFreeKeycodesAndTheMapComesBackWhenIdle) {
  ASSERT_TRUE(setLayout(GetParam().setxkbmap, GetParam().lockSecondGroup));
  ASSERT_TRUE(recorder().sync());
  ASSERT_TRUE(awaitNoPlacedKeys()) << "an earlier program left keycodes placed";
  const KeyboardSnapshot before = snapshot();
  ASSERT_FALSE(before.xkb.empty());
  const std::string coreBefore = commandOutput("xmodmap -pke");
  const std::string xkbBefore = commandOutput("xkbcomp -xkb :0 - 2>/dev/null");
  ASSERT_FALSE(xkbBefore.empty());

  desk::typeText(testSession(), "é€ÆЖ😀");
  ASSERT_TRUE(recorder().waitForText("é€ÆЖ😀")) << "got: " << recorder().typedText();
  const KeyboardSnapshot after = snapshot();
  ASSERT_EQ(after.min, before.min);
  ASSERT_EQ(after.max, before.max);
  EXPECT_EQ(after.typeCount, before.typeCount);
  const int spare = before.max - 1;
  int placedOn = 0;
  for (int code = before.min; code <= before.max; ++code) {
    const size_t at = static_cast<size_t>(code - before.min);
    const bool empty = before.xkb[at].syms.empty() ||
                       std::all_of(before.xkb[at].syms.begin(), before.xkb[at].syms.end(),
                                   [](KeySym sym) { return sym == NoSymbol; });
    if (!(after.xkb[at] == before.xkb[at])) ++placedOn;
    if (empty || code == spare) continue;
    EXPECT_EQ(after.core[at], before.core[at]) << "core keysyms of keycode " << code;
    EXPECT_TRUE(after.xkb[at] == before.xkb[at]) << "keyboard-extension key " << code;
  }
  // Five keysyms in pairs: one change, three keycodes.
  EXPECT_EQ(placedOn, 3);

  // A sixth goes onto the free second level of the keycode that carries the
  // fifth alone, beside characters typed before: still three keycodes.
  recorder().clear();
  desk::typeText(testSession(), "ß😀é");
  ASSERT_TRUE(recorder().waitForText("ß😀é")) << "got: " << recorder().typedText();
  const KeyboardSnapshot again = snapshot();
  ASSERT_EQ(again.xkb.size(), before.xkb.size());
  int placedAgain = 0;
  for (size_t at = 0; at < before.xkb.size(); ++at) placedAgain += again.xkb[at] == before.xkb[at] ? 0 : 1;
  EXPECT_EQ(placedAgain, 3);

  // The letters still type what the layout gives them in the locked group.
  recorder().clear();
  ASSERT_EQ(desk::toggleKey(testSession(), "a", {"down"}), "");
  ASSERT_EQ(desk::toggleKey(testSession(), "a", {"up"}), "");
  ASSERT_TRUE(waitForKeys(2));
  EXPECT_EQ(keyEvents()[0].keysym, GetParam().lockSecondGroup ? XK_Cyrillic_ef : XK_a);

  // Idle: every keycode, level and key type as before.
  const auto restored = [&] {
    return commandOutput("xkbcomp -xkb :0 - 2>/dev/null") == xkbBefore &&
           commandOutput("xmodmap -pke") == coreBefore;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!restored() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(recorder().sync());  // the recorder takes in the map change meanwhile
  }
  EXPECT_EQ(commandOutput("xmodmap -pke"), coreBefore);
  EXPECT_EQ(commandOutput("xkbcomp -xkb :0 - 2>/dev/null"), xkbBefore);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardMapTest,
                         ::testing::Values(LayoutCase{"us", "us", false},
                                           LayoutCase{"us_ru_second_group", "-layout us,ru", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
