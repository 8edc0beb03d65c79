// The Wayland desktop against a real headless sway (tests/wayland-session.sh):
// what deskhand sends, read back by the tests' own observer window.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <filesystem>
#include <set>

#include "base/json.h"
#include "key/text.h"
#include "wayland/sway_ipc.h"
#include "support/texts.h"
#include "support/x_server.h"
#include "wayland/observer_client.h"
#include "wayland/wayland_desktop.h"

namespace {

constexpr int kBtnLeft = 0x110, kBtnRight = 0x111, kBtnMiddle = 0x112;

std::unique_ptr<desk::wl::WaylandDesktop> openDesktop() {
  std::string reason;
  auto desktop = desk::wl::openWaylandDesktop(reason);
  EXPECT_TRUE(desktop) << reason;
  return desktop;
}

// Types `text` as the operations hand it over.
void typeText(desk::wl::WaylandDesktop& desktop, const std::string& text) {
  desktop.type(desk::planText(text), 0.0);
}

// The sockets this process holds open, by their inode ("socket:[N]").
std::set<std::string> ownSockets() {
  std::set<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

// How many keyboard maps the observer received among `events`.
int keymapsIn(const std::vector<ObserverEvent>& events) {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [](const ObserverEvent& event) { return event.kind == "keymap"; }));
}

// The last pointer position the observer saw, in surface coordinates.
std::optional<std::pair<double, double>> lastPosition(const std::vector<ObserverEvent>& events) {
  std::optional<std::pair<double, double>> at;
  for (const auto& event : events) {
    if ((event.kind == "motion" || event.kind == "pointer-enter") && event.args.size() == 2) {
      at = {std::stod(event.args[0]), std::stod(event.args[1])};
    }
  }
  return at;
}

std::vector<std::string> linesOf(const std::vector<ObserverEvent>& events, const std::string& kind) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (event.kind != kind) continue;
    std::string line;
    for (const auto& arg : event.args) line += (line.empty() ? "" : " ") + arg;
    lines.push_back(line);
  }
  return lines;
}

class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(observer.ready());
    desktop = openDesktop();
    ASSERT_TRUE(desktop);
    // The observer takes the seat's new pointer and keyboard.
    ASSERT_TRUE(observer.waitFor("keyboard-enter"));
    observer.sync();
  }

  Observer observer;
  std::unique_ptr<desk::wl::WaylandDesktop> desktop;
};

// ---- pointer ----

TEST_F(WaylandDesktopTest, MovesLandOnTheExactLogicalPixel) {
  struct Case {
    desk::Point to;
    desk::Point expected;
  };
  const Case cases[] = {
      {{100, 200}, {100, 200}}, {{0, 0}, {0, 0}},         {{1279, 719}, {1279, 719}},
      {{640, 360}, {640, 360}}, {{5000, 9000}, {1279, 719}}, {{-20, 30}, {0, 30}},
  };
  for (const Case& c : cases) {
    desktop->warpPointer(c.to);
    const auto at = lastPosition(observer.sync());
    ASSERT_TRUE(at) << c.to.x << "," << c.to.y;
    EXPECT_EQ(at->first, c.expected.x) << c.to.x << "," << c.to.y;
    EXPECT_EQ(at->second, c.expected.y) << c.to.x << "," << c.to.y;
    EXPECT_EQ(desktop->pointerPosition().x, c.expected.x);
    EXPECT_EQ(desktop->pointerPosition().y, c.expected.y);
  }
}

TEST_F(WaylandDesktopTest, PositionIsThePointersEvenWhenAnotherClientMovedIt) {
  desktop->warpPointer({10, 20});
  EXPECT_EQ(desktop->pointerPosition().x, 10);
  auto other = openDesktop();
  ASSERT_TRUE(other);
  struct Case {
    desk::Point to;
  };
  for (const Case c : {Case{{333, 222}}, Case{{0, 0}}, Case{{1279, 719}}}) {
    other->warpPointer(c.to);
    const desk::Point at = desktop->pointerPosition();
    EXPECT_EQ(at.x, c.to.x);
    EXPECT_EQ(at.y, c.to.y);
  }
  // The window under the pointer has it back: a click after the question
  // reaches it.
  observer.sync();
  desktop->setButton(desk::Button::left, true);
  desktop->setButton(desk::Button::left, false);
  EXPECT_EQ(linesOf(observer.sync(), "button"), (std::vector<std::string>{"272 1", "272 0"}));
}

TEST_F(WaylandDesktopTest, ButtonsPressAndReleaseWithLinuxCodes) {
  desktop->warpPointer({300, 300});
  observer.sync();
  struct Case {
    desk::Button button;
    int code;
  };
  for (const Case c : {Case{desk::Button::left, kBtnLeft}, Case{desk::Button::center, kBtnMiddle},
                       Case{desk::Button::right, kBtnRight}}) {
    desktop->setButton(c.button, true);
    desktop->setButton(c.button, false);
    const auto buttons = linesOf(observer.sync(), "button");
    EXPECT_EQ(buttons, (std::vector<std::string>{std::to_string(c.code) + " 1",
                                                 std::to_string(c.code) + " 0"}));
  }
}

TEST_F(WaylandDesktopTest, DragHoldsTheButtonAcrossMoves) {
  desktop->warpPointer({100, 100});
  desktop->setButton(desk::Button::left, true);
  desktop->warpPointer({400, 300});
  desktop->setButton(desk::Button::left, false);
  std::vector<std::string> order;
  for (const auto& event : observer.sync()) {
    if (event.kind == "button" || event.kind == "motion") order.push_back(event.kind);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"motion", "button", "motion", "button"}));
}

TEST_F(WaylandDesktopTest, WheelTurnsInDiscreteStepsBothWays) {
  desktop->warpPointer({300, 300});
  observer.sync();
  desktop->turnWheel(desk::Wheel::down, 3);
  EXPECT_EQ(linesOf(observer.sync(), "axis-discrete"),
            (std::vector<std::string>(3, "0 1")));
  desktop->turnWheel(desk::Wheel::up, 2);
  EXPECT_EQ(linesOf(observer.sync(), "axis-discrete"),
            (std::vector<std::string>(2, "0 -1")));
}

// ---- keys ----

TEST_F(WaylandDesktopTest, NamedKeysWithModifiers) {
  struct Case {
    desk::Keysym keysym;
    desk::Modifiers modifiers;
    const char* seenKeysym;  // as the observer decodes it with the held modifiers
    uint32_t seenMods;       // the depressed modifiers while the key is down
  };
  const Case cases[] = {
      {XKB_KEY_a, 0, "0x61", 0},
      {XKB_KEY_a, desk::kShift, "0x41", 1},
      {XKB_KEY_Return, desk::kControl, "0xff0d", 4},
      {XKB_KEY_F5, desk::kAlt, "0xffc2", 8},
      {XKB_KEY_Left, desk::kControl | desk::kShift, "0xff51", 5},
      {XKB_KEY_Delete, desk::kMeta, "0xffff", 64},
      {XKB_KEY_exclam, 0, "0x21", 1},  // a shifted level holds Shift itself
      {XKB_KEY_XF86AudioMute, 0, "0x1008ff12", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seenKeysym);
    desktop->setKey(c.keysym, true, c.modifiers);
    auto down = observer.sync();
    desktop->setKey(c.keysym, false, c.modifiers);
    auto up = observer.sync();
    std::optional<std::string> pressed;
    std::optional<uint32_t> mods;
    for (const auto& event : down) {
      if (event.kind == "key" && event.args[1] == "1") pressed = event.args[2];
      if (event.kind == "modifiers") mods = std::stoul(event.args[0]);
    }
    EXPECT_EQ(pressed.value_or("none"), c.seenKeysym);
    EXPECT_EQ(mods.value_or(0), c.seenMods);
    std::optional<uint32_t> after;
    for (const auto& event : up) {
      if (event.kind == "modifiers") after = std::stoul(event.args[0]);
    }
    EXPECT_EQ(after.value_or(0), 0u) << "a modifier stayed down";
  }
}

TEST_F(WaylandDesktopTest, TextsAreReadBackExactly) {
  for (const char* text : kTextsEveryBackendTypes) {
    typeText(*desktop, text);
    EXPECT_EQ(observer.typedText(), text);
  }
  // ASCII after all that: fits the map, so nothing is placed.
  typeText(*desktop, "plain");
  EXPECT_EQ(observer.typedText(), "plain");
}

TEST_F(WaylandDesktopTest, ATextThatFitsNeedsNoMapChange) {
  typeText(*desktop, "Fits the US map: 42!");
  const std::vector<ObserverEvent> fitting = observer.sync();
  EXPECT_EQ(textOf(fitting), "Fits the US map: 42!");
  EXPECT_EQ(keymapsIn(fitting), 0);
  typeText(*desktop, "é");
  EXPECT_EQ(keymapsIn(observer.sync()), 1);
}

TEST_F(WaylandDesktopTest, AKeyHeldThroughAMapChangeIsReleasedWhereItWasPressed) {
  desktop->setKey(XKB_KEY_eacute, true, 0);
  std::string pressed;
  for (const auto& event : observer.sync()) {
    if (event.kind == "key" && event.args[1] == "1") {
      EXPECT_EQ(event.args[3], "c3a9");  // é
      pressed = event.args[0];
    }
  }
  ASSERT_FALSE(pressed.empty());
  typeText(*desktop, "жзий");
  EXPECT_EQ(observer.typedText(), "жзий");
  desktop->setKey(XKB_KEY_eacute, false, 0);
  std::vector<std::string> released;
  for (const auto& event : observer.sync()) {
    if (event.kind == "key" && event.args[1] == "0") released.push_back(event.args[0]);
  }
  EXPECT_EQ(released, std::vector<std::string>{pressed});
}

TEST_F(WaylandDesktopTest, ConcurrentTextsEachArriveWhole) {
  const std::string cyrillic = "съешьжеещёэтихмягкихфранцузскихбулок";
  const std::string cjk = "日本語のテキストと中文字符和한국어입니다";
  std::thread first([&] { typeText(*desktop, cyrillic); });
  std::thread second([&] { typeText(*desktop, cjk); });
  first.join();
  second.join();
  const std::string typed = observer.typedText();
  // Cyrillic letters take two bytes in UTF-8, these CJK characters three.
  std::string gotCyrillic, gotCjk;
  for (size_t at = 0; at < typed.size();) {
    const auto c = static_cast<unsigned char>(typed[at]);
    const size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    (length == 2 ? gotCyrillic : gotCjk) += typed.substr(at, length);
    at += length;
  }
  EXPECT_EQ(gotCyrillic, cyrillic);
  EXPECT_EQ(gotCjk, cjk);
}

TEST_F(WaylandDesktopTest, ReleaseLetsGoOfEverythingHeld) {
  desktop->warpPointer({200, 200});
  desktop->setKey(XKB_KEY_Shift_L, true, 0);
  desktop->setKey(XKB_KEY_b, true, desk::kControl);
  desktop->setButton(desk::Button::left, true);
  observer.sync();
  desktop->finish();
  const auto events = observer.sync();
  EXPECT_EQ(linesOf(events, "button"), std::vector<std::string>{"272 0"});
  int pressed = 0;
  for (const auto& event : events) {
    if (event.kind == "key") pressed += event.args[1] == "1" ? 1 : -1;
  }
  EXPECT_EQ(pressed, -3) << "three keys released: b, Control and Shift";
  const auto modifiers = linesOf(events, "modifiers");
  ASSERT_FALSE(modifiers.empty());
  EXPECT_EQ(modifiers.back(), "0 0 0 0");
  // Later calls do nothing and answer zeros.
  desktop->setKey(XKB_KEY_a, true, 0);
  EXPECT_EQ(desktop->screenSize().w, 0);
}

// ---- screen and windows ----

TEST_F(WaylandDesktopTest, ScreenIsTheOutput) {
  const desk::Size size = desktop->screenSize();
  EXPECT_EQ(size.w, 1280);
  EXPECT_EQ(size.h, 720);
}

const desk::JsonValue* findPid(const desk::JsonValue& node, int64_t pid) {
  const desk::JsonValue* value = node.member("pid");
  if (value && static_cast<int64_t>(value->number()) == pid) return &node;
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (const desk::JsonValue* children = node.member(list)) {
      for (const desk::JsonValue& child : children->items()) {
        if (const desk::JsonValue* found = findPid(child, pid)) return found;
      }
    }
  }
  return nullptr;
}

TEST(WaylandWindows, FocusedWindowRectMatchesSwaysOwnAnswer) {
  Observer tiled("tiled-observer");
  ASSERT_TRUE(tiled.ready());
  desk::wl::SwayWindows windows;
  EXPECT_EQ(windows.activeProcessId(), tiled.pid());
  const desk::WindowLookup found = windows.windowOfProcess(tiled.pid());
  ASSERT_FALSE(found.error) << *found.error;

  auto tree = desk::decodeJson(commandOutput("swaymsg -t get_tree -r"));
  ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(tree));
  const desk::JsonValue* node = findPid(std::get<desk::JsonDocument>(tree).root(), tiled.pid());
  ASSERT_TRUE(node);
  // sway's rect leaves the title bar out; its deco_rect is the title bar,
  // here right above the rect (the parent workspace starts at 0,0).
  const desk::JsonValue& rect = *node->member("rect");
  const desk::JsonValue& deco = *node->member("deco_rect");
  const double title = deco.member("height")->number();
  EXPECT_GT(title, 0);
  EXPECT_EQ(found.rect.x, rect.member("x")->number());
  EXPECT_EQ(found.rect.y, rect.member("y")->number() - title);
  EXPECT_EQ(found.rect.w, rect.member("width")->number());
  EXPECT_EQ(found.rect.h, rect.member("height")->number() + title);

  const desk::WindowLookup none = windows.windowOfProcess(getpid());
  EXPECT_EQ(none.error.value_or(""), "failed to find a window with a matching pid.");
  EXPECT_EQ(none.rect.w, 0);
}

TEST(WaylandWindows, NoIpcSocketAnswersZerosWithAReason) {
  desk::wl::SwayWindows windows;
  const std::string saved = std::getenv("SWAYSOCK");
  setenv("SWAYSOCK", "/nonexistent/sway.sock", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(windows.activeProcessId(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Wayland: cannot reach sway IPC"), std::string::npos);
  const desk::WindowLookup lookup = windows.windowOfProcess(1);
  EXPECT_TRUE(lookup.error);
  EXPECT_EQ(lookup.rect.w, 0);
  unsetenv("SWAYSOCK");
  EXPECT_TRUE(windows.windowOfProcess(1).error);
  setenv("SWAYSOCK", saved.c_str(), 1);
}

// One connection serves every question, and a sway that closed it (here: a
// restart) is reached again on the next one.
TEST(WaylandWindows, OneKeptConnectionAnswersEveryQuestion) {
  Observer tiled("tiled-observer");
  ASSERT_TRUE(tiled.ready());
  desk::wl::SwayWindows windows;
  const std::set<std::string> before = ownSockets();
  ASSERT_EQ(windows.activeProcessId(), tiled.pid());
  const std::set<std::string> kept = ownSockets();
  EXPECT_EQ(kept.size(), before.size() + 1) << "the connection stays open";
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(windows.activeProcessId(), tiled.pid());
    ASSERT_FALSE(windows.windowOfProcess(tiled.pid()).error);
  }
  EXPECT_EQ(ownSockets(), kept) << "no question opened a connection of its own";
}

// ---- two outputs, the second at scale 2 (run with --outputs 2 --scale2) ----

TEST(WaylandOutputs, TheFrameIsTheLogicalLayout) {
  // The observer's window goes fullscreen on the focused output: the second.
  commandOutput("swaymsg focus output HEADLESS-2 >/dev/null");
  Observer observer;
  ASSERT_TRUE(observer.ready());
  EXPECT_EQ(observer.width, 640);
  EXPECT_EQ(observer.height, 360);
  auto desktop = openDesktop();
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(observer.waitFor("seat-caps"));
  observer.sync();
  const desk::Size size = desktop->screenSize();
  EXPECT_EQ(size.w, 1280 + 640);
  EXPECT_EQ(size.h, 720);
  desktop->warpPointer({1280 + 100, 50});
  auto at = lastPosition(observer.sync());
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 100);
  EXPECT_EQ(at->second, 50);
  desktop->warpPointer({1280 + 639, 359});
  at = lastPosition(observer.sync());
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 639);
  EXPECT_EQ(at->second, 359);
  // Asked back in the same frame, whoever moved it.
  auto other = openDesktop();
  ASSERT_TRUE(other);
  for (const desk::Point to : {desk::Point{1280 + 321, 123}, desk::Point{50, 700}}) {
    other->warpPointer(to);
    EXPECT_EQ(desktop->pointerPosition().x, to.x);
    EXPECT_EQ(desktop->pointerPosition().y, to.y);
  }
}

// ---- faults ----

TEST(WaylandFaults, NoCompositorMeansNoWaylandDesktop) {
  const std::string saved = std::getenv("WAYLAND_DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-nobody-here", 1);
  std::string reason;
  EXPECT_FALSE(desk::wl::openWaylandDesktop(reason));
  EXPECT_NE(reason.find("cannot connect"), std::string::npos) << reason;
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(desk::wl::openWaylandDesktop(reason));
  EXPECT_EQ(reason, "WAYLAND_DISPLAY is not set");
  setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

TEST(WaylandFaults, CompositorKilledAndStartedAgain) {
  auto desktop = openDesktop();
  ASSERT_TRUE(desktop);
  ASSERT_EQ(desktop->screenSize().w, 1280);
  const std::string control = std::getenv("WAYLAND_SESSION_CONTROL");
  ASSERT_EQ(std::system((control + " kill").c_str()), 0);
  // Every call is answered, with zeros, while it is gone.
  desktop->warpPointer({10, 10});
  desktop->setButton(desk::Button::left, true);
  desktop->setKey(XKB_KEY_a, true, desk::kShift);
  typeText(*desktop, "ж");
  desktop->turnWheel(desk::Wheel::up, 1);
  EXPECT_EQ(desktop->screenSize().w, 0);
  desk::wl::SwayWindows windows;
  testing::internal::CaptureStderr();
  EXPECT_EQ(windows.activeProcessId(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(windows.windowOfProcess(1).error);

  ASSERT_EQ(std::system((control + " start").c_str()), 0);
  Observer observer;
  ASSERT_TRUE(observer.ready());
  EXPECT_EQ(desktop->screenSize().w, 1280);
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  // Nothing from before the outage is held in the new compositor.
  typeText(*desktop, "back ж");
  EXPECT_EQ(observer.typedText(), "back ж");
  desktop->warpPointer({70, 80});
  const auto at = lastPosition(observer.sync());
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 70);
}

}  // namespace
