// Text typed through the program arrives exactly in real applications, a
// browser page and a terminal, under the layouts people use, and the keyboard
// map is what it was once typing rests and when the program stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "key/key_fixture.h"
#include "support/x_server.h"
#include "support/deskhand_process.h"
#include "support/texts.h"
#include "support/text_apps.h"

namespace {

using Clock = std::chrono::steady_clock;

// The applications, started once for the whole program.
struct Apps {
  WindowManager windowManager;
  TextApp chromium{TextApp::Kind::chromium};
  TextApp xterm{TextApp::Kind::xterm};
};
Apps* apps = nullptr;

class AppsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(setLayout("us"));
    apps = new Apps();
    ASSERT_TRUE(apps->windowManager.ready()) << "no window manager";
    ASSERT_TRUE(apps->chromium.ready()) << "Chromium did not come up";
    ASSERT_TRUE(apps->xterm.ready()) << "xterm did not come up";
  }
  void TearDown() override {
    delete apps;
    apps = nullptr;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppsEnvironment);

struct KeyboardMap {
  std::string core;
  std::string xkb;
  bool operator==(const KeyboardMap&) const = default;
};
KeyboardMap keyboardMap() {
  return {commandOutput("xmodmap -pke"), commandOutput("xkbcomp -xkb :0 - 2>/dev/null")};
}

// Waits (bounded) until the keyboard map is `expected` again.
bool mapComesBack(const KeyboardMap& expected) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (keyboardMap() == expected) return true;
  }
  return false;
}

class AppTyping : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(deskhand_.started()); }
  void TearDown() override { EXPECT_TRUE(setLayout("us")); }

  bool ask(const std::string& cmd) {
    const auto line = deskhand_.request(++id_, cmd, milliseconds(60000));
    return line.has_value();
  }
  bool typeStr(const std::string& text) {
    return ask(R"({"commandText":"TypeStr","string":)" + jsonText(text) + "}");
  }
  // Focuses `app` and empties it.
  void prepare(TextApp& app) {
    ASSERT_TRUE(app.activate()) << app.name() << " did not take the focus";
    if (app.text() == "") return;
    if (std::string(app.name()) == "chromium") {
      ASSERT_TRUE(ask(R"({"commandText":"KeyToggle","key":"escape","down":"down"})"));
      ASSERT_TRUE(ask(R"({"commandText":"KeyToggle","key":"escape","down":"up"})"));
    }
    ASSERT_TRUE(app.clear()) << app.name() << " still holds: " << app.text().value_or("?");
  }
  void typeAndReadBack(TextApp& app, const std::string& text, const char* label) {
    prepare(app);
    ASSERT_TRUE(typeStr(text));
    EXPECT_TRUE(app.waitForText(text))
        << app.name() << ", " << label << ": got '" << app.text().value_or("?") << "'";
  }

  DeskhandProcess deskhand_;
  int64_t id_ = 0;
};

struct LayoutCase {
  const char* label;
  const char* setxkbmap;
};

const LayoutCase kLayouts[] = {
    {"us", "us"}, {"de", "de"}, {"fr", "fr"}, {"ru", "ru"}, {"dvorak", "us -variant dvorak"}};

std::string printableAscii() {
  std::string text;
  for (char c = 0x20; c < 0x7F; ++c) text += c;
  return text;
}

struct TextCase {
  const char* label;
  std::string text;
};

const std::vector<TextCase>& texts() {
  static const std::vector<TextCase> cases = {
      {"printable_ascii", printableAscii()},
      {"latin_diacritics", "Ærøskøbing, Ångström, naïve café, Łódź, Škoda, Ünïcödé ÀÉÎÕÜ ßœ"},
      {"cyrillic", "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖЗ"},
      {"greek", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. ΑΒΓΔ ως"},
      {"cjk", "漢字かなカナ한국어中文字"},
      {"emoji", "😀🎉👍🏽❤️🚀"},
      {"tab_and_line_feed", "a\tb\nc\t\td\n\ne"},
  };
  return cases;
}

// Every text category, under every layout, into both applications.
TEST_F(AppTyping, EveryTextArrivesExactlyUnderEveryLayout) {
  for (const LayoutCase& layout : kLayouts) {
    ASSERT_TRUE(setLayout(layout.setxkbmap)) << layout.label;
    for (TextApp* app : {&apps->chromium, &apps->xterm}) {
      for (const TextCase& c : texts()) {
        SCOPED_TRACE(std::string(layout.label) + " " + c.label);
        typeAndReadBack(*app, c.text, c.label);
      }
    }
  }
}

// A pool of a few hundred characters no layout here has all of.
std::vector<std::string> characterPool() {
  std::vector<std::string> pool;
  const auto add = [&pool](unsigned first, unsigned last) {
    for (unsigned cp = first; cp <= last; ++cp) {
      std::string utf8;
      desk::appendUtf8(utf8, cp);
      pool.push_back(utf8);
    }
  };
  add(0x21, 0x7E);      // ASCII
  add(0xC0, 0xFF);      // Latin-1 letters
  add(0x100, 0x17F);    // Latin Extended-A
  add(0x391, 0x3A9);    // Greek capitals
  add(0x3B1, 0x3C9);    // Greek small
  add(0x410, 0x44F);    // Cyrillic
  add(0x4E00, 0x4E1F);  // CJK
  add(0x1F600, 0x1F60F);
  pool.erase(std::remove(pool.begin(), pool.end(), "\xC3\x97"), pool.end());  // ×, keep letters
  pool.push_back(" ");
  pool.push_back("\n");
  return pool;
}

std::string randomText(size_t length, unsigned seed) {
  static const std::vector<std::string> pool = characterPool();
  std::mt19937 generator(seed);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::string text;
  for (size_t i = 0; i < length; ++i) text += pool[pick(generator)];
  return text;
}

TEST_F(AppTyping, LongRandomTextsArriveExactly) {
  unsigned seed = 1;
  for (const char* layout : {"us", "ru"}) {
    ASSERT_TRUE(setLayout(layout));
    for (TextApp* app : {&apps->chromium, &apps->xterm}) {
      SCOPED_TRACE(std::string(layout) + " " + app->name());
      typeAndReadBack(*app, randomText(600, seed++), "random");
    }
  }
}

// Two requests at once: each keeps its own characters, in its own order.
TEST_F(AppTyping, ConcurrentRequestsKeepTheirOwnCharacters) {
  std::string greek;
  std::string cyrillic;
  for (int i = 0; i < 12; ++i) {
    greek += "αβγδεζηθικλμνξοπρστυφχψω";
    cyrillic += "абвгдежзийклмнопрстуфхцч";
  }
  for (TextApp* app : {&apps->chromium, &apps->xterm}) {
    SCOPED_TRACE(app->name());
    prepare(*app);
    const std::string typeStr = R"({"commandText":"TypeStr","string":)";
    ASSERT_TRUE(deskhand_.sendRequest(++id_, typeStr + jsonText(greek) + "}"));
    const int64_t first = id_;
    ASSERT_TRUE(deskhand_.sendRequest(++id_, typeStr + jsonText(cyrillic) + "}"));
    ASSERT_TRUE(deskhand_.responseFor(first, milliseconds(60000)));
    ASSERT_TRUE(deskhand_.responseFor(id_, milliseconds(60000)));
    const size_t total = greek.size() + cyrillic.size();
    app->waitUntil([&] { return app->text().value_or("").size() >= total; });
    const std::string got = app->text().value_or("");
    EXPECT_EQ(charactersOf(got, greek), greek);
    EXPECT_EQ(charactersOf(got, cyrillic), cyrillic);
    EXPECT_EQ(got.size(), total);
  }
}

// The page acts on a click right after a long text of placed characters.
TEST_F(AppTyping, AClickRightAfterALongPlacedTextIsActedOnPromptly) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "Широкая электрификация южных губерний даст мощный толчок. ";
  prepare(apps->chromium);
  const int before = apps->chromium.clicks().value_or(-1);
  ASSERT_TRUE(typeStr(text));
  const auto [x, y] = apps->chromium.center();
  const auto clicked = Clock::now();
  ASSERT_TRUE(ask(R"({"commandText":"MoveClick","x":)" + std::to_string(x) +
                  R"(,"y":)" + std::to_string(y) + R"(,"button":"left","double":false})"));
  const bool seen = apps->chromium.waitUntil(
      [&] { return apps->chromium.clicks().value_or(before) > before; });
  const auto took = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  RecordProperty("click_after_text_ms", std::to_string(took));
  EXPECT_TRUE(seen);
  EXPECT_LT(took, 3000.0) << "the click waited behind the text";
  EXPECT_TRUE(apps->chromium.waitForText(text));
}

// The keyboard map is back as it was after the idle time, and at the
// program's stop even right after typing, with the last character arrived.
TEST_F(AppTyping, TheKeyboardMapComesBackWhenIdleAndAtStop) {
  const KeyboardMap before = keyboardMap();
  ASSERT_FALSE(before.xkb.empty());
  typeAndReadBack(apps->chromium, "Ελληνικά и русский, 漢字 😀", "idle");
  EXPECT_TRUE(mapComesBack(before));

  prepare(apps->xterm);
  {
    DeskhandProcess stopping;
    ASSERT_TRUE(stopping.started());
    const std::string text = randomText(300, 99);
    ASSERT_TRUE(stopping.request(1, R"({"commandText":"TypeStr","string":)" + jsonText(text) +
                                        "}", milliseconds(60000)));
    stopping.closeStdin();
    ASSERT_TRUE(stopping.waitExit(milliseconds(10000)));
    EXPECT_TRUE(keyboardMap() == before) << "the map was not put back at stop";
    EXPECT_TRUE(apps->xterm.waitForText(text)) << "got: " << apps->xterm.text().value_or("?");
  }
}

}  // namespace
