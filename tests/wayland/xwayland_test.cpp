// Typing on a Wayland desktop into X applications through Xwayland, and into
// native Wayland ones beside them: real text fields read back exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "base/json.h"
#include "support/deskhand_process.h"
#include "support/text_field.h"
#include "support/texts.h"
#include "support/x_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when a focused node of sway's tree belongs to process `pid`.
bool focusedIn(const desk::JsonValue& node, pid_t pid) {
  const desk::JsonValue* focused = node.member("focused");
  const desk::JsonValue* owner = node.member("pid");
  if (focused != nullptr && focused->boolean() && owner != nullptr &&
      static_cast<pid_t>(owner->number()) == pid) {
    return true;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (const desk::JsonValue* list = node.member(children)) {
      for (const desk::JsonValue& child : list->items()) {
        if (focusedIn(child, pid)) return true;
      }
    }
  }
  return false;
}

// Waits until sway gives the keyboard focus to a window of `pid`: an X
// client may see its own focus before the compositor has moved the seat's
// focus to it, and keys sent meanwhile go elsewhere.
bool awaitSwayFocus(pid_t pid, milliseconds timeout = milliseconds(10000)) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    auto tree = desk::decodeJson(commandOutput("swaymsg -t get_tree 2>/dev/null"));
    if (const auto* document = std::get_if<desk::JsonDocument>(&tree)) {
      if (focusedIn(document->root(), pid)) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

struct FieldKind {
  const char* name;
  const char* kind;      // tk, gtk or qt
  const char* platform;  // x11: through Xwayland
};

const FieldKind kFields[] = {
    {"tk_through_xwayland", "tk", "x11"},
    {"gtk3_through_xwayland", "gtk", "x11"},
    {"gtk3_native", "gtk", "wayland"},
    {"qt5_native", "qt", "wayland"},
};

std::string randomText(size_t length, unsigned seed) {
  std::vector<std::string> pool;
  const auto add = [&pool](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) {
      std::string one;
      desk::appendUtf8(one, c);
      pool.push_back(one);
    }
  };
  add(U'a', U'z');
  add(U'A', U'Z');
  add(U'0', U'9');
  add(U'à', U'ÿ');
  add(U'Α', U'Ρ');  // U+03A2 is unassigned, and Qt drops it
  add(U'Σ', U'Ω');
  add(U'α', U'ω');
  add(U'А', U'я');
  add(U'ぁ', U'ゖ');
  add(U'😀', U'😏');
  pool.push_back(" ");
  std::mt19937 random(seed);
  std::string text;
  for (size_t i = 0; i < length; ++i) text += pool[random() % pool.size()];
  return text;
}

struct TextCase {
  const char* name;
  std::string text;
};

std::vector<TextCase> texts() {
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  return {
      {"printable_ascii", ascii},
      {"latin_diacritics", "Größenwahn, déjà vu, Ærøskøbing, señor, Łódź, ŞĞİ, Čeština"},
      {"cyrillic", "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства."},
      {"greek", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Ο καλύτερος φίλος του ανθρώπου."},
      {"cjk", "日本語の文章と中文字符和한국어"},
      {"emoji", "😀 🎉 👍 🚀"},
      {"tab_and_line_feed", "a\tb\nc\td\n"},
      {"random_500", randomText(500, 7)},
  };
}

// deskhand first, as on a desktop whose keyboard is there before the
// application: a seat with no keyboard yet gives a native field no focus.
class XwaylandTyping : public ::testing::TestWithParam<std::tuple<FieldKind, const char*>> {
 protected:
  void SetUp() override {
    // The user's layout, which sway gives every keyboard it configures.
    const std::string layout = std::get<1>(GetParam());
    ASSERT_EQ(std::system(("swaymsg -q 'input type:keyboard xkb_layout " + layout + "'").c_str()), 0);
    const FieldKind& kind = std::get<0>(GetParam());
    deskhand = std::make_unique<DeskhandProcess>();
    ASSERT_TRUE(deskhand->started());
    ASSERT_TRUE(deskhand->request(++id, R"({"commandText":"AreWeAwake"})"));
    field = std::make_unique<TextField>(kind.kind, kind.platform, kind.name + ("_" + layout), "0",
                                        [](pid_t pid) { return awaitSwayFocus(pid); });
    ASSERT_TRUE(field->ready()) << field->stderrText();
  }
  bool typeStr(const std::string& text) {
    return deskhand
        ->request(++id, R"({"commandText":"TypeStr","string":)" + jsonText(text) + "}",
                 milliseconds(60000))
        .has_value();
  }

  std::unique_ptr<DeskhandProcess> deskhand;
  int64_t id = 0;
  std::unique_ptr<TextField> field;
};

TEST_P(XwaylandTyping, EveryTextArrivesExactly) {
  for (const TextCase& c : texts()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(field->clear());
    ASSERT_TRUE(typeStr(c.text));
    if (!field->waitFor(c.text)) {
      const std::string got = field->text();
      size_t same = 0;
      while (same < got.size() && same < c.text.size() && got[same] == c.text[same]) ++same;
      ADD_FAILURE() << "the first " << same << " of " << c.text.size() << " bytes arrived as typed, then '"
                    << got.substr(same, 40) << "' instead of '" << c.text.substr(same, 40) << "' ("
                    << got.size() << " bytes arrived)";
    }
  }
  // Xwayland clips a map's keycodes beyond X11's range, and says so.
  const char* log = std::getenv("XWAYLAND_LOG");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(readFile(log).find("X11 cannot support keycodes above 255"), std::string::npos);
}

// Named keys with modifiers do what their names say, whatever the user's layout.
TEST_P(XwaylandTyping, NamedKeysWithModifiers) {
  ASSERT_TRUE(field->clear());
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"shift", "down"}, {"y", "down"}, {"y", "up"}, {"shift", "up"},  {"z", "down"},
      {"z", "up"},       {"q", "down"}, {"q", "up"}, {"x", "down"},    {"x", "up"},
      {"backspace", "down"}, {"backspace", "up"}, {"rshift", "down"}, {"1", "down"},
      {"1", "up"},       {"rshift", "up"}};
  for (const auto& [key, state] : keys) {
    ASSERT_TRUE(deskhand->request(++id, std::string(R"({"commandText":"KeyToggle","key":")") +
                                            key + R"(","down":")" + state + "\"}"));
  }
  EXPECT_TRUE(field->waitFor("Yzq!")) << field->text();
}

// Two requests at once: each keeps its own characters, in its own order.
TEST_P(XwaylandTyping, ConcurrentTextsKeepTheirOwnCharacters) {
  std::string greek;
  std::string cyrillic;
  for (int i = 0; i < 8; ++i) {
    greek += "αβγδεζηθικλμνξοπρστυφχψω";
    cyrillic += "абвгдежзийклмнопрстуфхцч";
  }
  ASSERT_TRUE(field->clear());
  const std::string typeStr = R"({"commandText":"TypeStr","string":)";
  ASSERT_TRUE(deskhand->sendRequest(++id, typeStr + jsonText(greek) + "}"));
  ASSERT_TRUE(deskhand->sendRequest(++id, typeStr + jsonText(cyrillic) + "}"));
  ASSERT_TRUE(deskhand->responseFor(id - 1, milliseconds(60000)));
  ASSERT_TRUE(deskhand->responseFor(id, milliseconds(60000)));
  const size_t total = greek.size() + cyrillic.size();
  const Clock::time_point deadline = Clock::now() + milliseconds(15000);
  while (field->text().size() < total && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  const std::string got = field->text();
  EXPECT_EQ(charactersOf(got, greek), greek);
  EXPECT_EQ(charactersOf(got, cyrillic), cyrillic);
  EXPECT_EQ(got.size(), total);
}

// One character the keyboard lacks, many times over: the compositor keeps
// answering.
TEST_P(XwaylandTyping, ARepeatedPlacedCharacterLeavesTheCompositorAnswering) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "λ";
  ASSERT_TRUE(field->clear());
  const Clock::time_point began = Clock::now();
  ASSERT_TRUE(typeStr(text));
  RecordProperty("type_ms", std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - began).count()));
  EXPECT_TRUE(field->waitFor(text)) << field->text().size() << " bytes arrived; "
                                    << deskhand->stderrText() << field->stderrText();
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(std::system("timeout 5 swaymsg -t get_version >/dev/null"), 0);
  EXPECT_LT(Clock::now() - asked, milliseconds(1000));
}

std::string fieldAndLayout(const ::testing::TestParamInfo<XwaylandTyping::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Fields, XwaylandTyping,
                         ::testing::Combine(::testing::ValuesIn(kFields),
                                            ::testing::Values("us", "de")),
                         fieldAndLayout);

// A native client reads its events itself, and the compositor disconnects it
// when it falls too far behind. These fields spend 3 ms on every key event, so
// they take in some 150 characters a second, and less on a busy machine.
class SlowNativeReader : public ::testing::TestWithParam<FieldKind> {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("swaymsg -q 'input type:keyboard xkb_layout us'"), 0);
    deskhand = std::make_unique<DeskhandProcess>();
    ASSERT_TRUE(deskhand->started());
    ASSERT_TRUE(deskhand->request(++id, R"({"commandText":"AreWeAwake"})"));
    field = std::make_unique<TextField>(GetParam().kind, GetParam().platform,
                                        std::string("slow_") + GetParam().name, "3",
                                        [](pid_t pid) { return awaitSwayFocus(pid); });
    ASSERT_TRUE(field->ready()) << field->stderrText();
    while (text.size() < 2000) text += "the quick brown fox jumps over the lazy dog ";
    ASSERT_TRUE(field->clear());
  }
  void expectTheWholeText() {
    EXPECT_TRUE(field->waitFor(text, milliseconds(120000)))
        << field->text().size() << " of " << text.size() << " bytes arrived; " << field->stderrText();
  }

  std::unique_ptr<DeskhandProcess> deskhand;
  int64_t id = 0;
  std::unique_ptr<TextField> field;
  std::string text;
};

TEST_P(SlowNativeReader, StaysConnectedThroughALongText) {
  ASSERT_TRUE(deskhand->request(++id, R"({"commandText":"TypeStr","string":")" + text + "\"}",
                                milliseconds(120000)));
  expectTheWholeText();
}

// Pointer motions go to the window below the pointer, each in a write of its
// own: a flood of them reaches a field still busy with the keys before them.
TEST_P(SlowNativeReader, StaysConnectedThroughAFloodOfPointerMoves) {
  ASSERT_TRUE(deskhand->sendRequest(++id, R"({"commandText":"TypeStr","string":")" + text + "\"}"));
  constexpr int kMoves = 10000;
  for (int i = 0; i < kMoves; ++i) {
    ASSERT_TRUE(deskhand->sendRequest(++id, R"({"commandText":"MoveMouse","x":)" +
                                                std::to_string(100 + i % 400) + R"(,"y":)" +
                                                std::to_string(100 + i % 300) + "}"));
  }
  for (int64_t answered = 2; answered <= id; ++answered) {
    ASSERT_TRUE(deskhand->responseFor(answered, milliseconds(120000))) << answered;
  }
  expectTheWholeText();
}

const FieldKind kNativeFields[] = {kFields[2], kFields[3]};

INSTANTIATE_TEST_SUITE_P(NativeFields, SlowNativeReader, ::testing::ValuesIn(kNativeFields),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
