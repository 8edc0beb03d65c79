// The behaviours every backend must show, one table run in each backend's
// world (the X world of the suite, a private sway): the operations act on the
// session the program itself would open there, and the world's own client
// reports what reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "behaviour/observed_events.h"
#include "key/key_ops.h"
#include "mouse/mouse_ops.h"
#include "support/test_session.h"
#include "support/texts.h"

namespace {

using Kind = SeenEvent::Kind;

// At the end of the program the desktop goes back as at the program's stop,
// so that the next program starts from the same keyboard.
class PutDesktopBackAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { testSession().input().finish(); }
};
const auto* const putBack = ::testing::AddGlobalTestEnvironment(new PutDesktopBackAtEnd);

std::vector<SeenEvent> only(const std::vector<SeenEvent>& events, std::initializer_list<Kind> kinds) {
  std::vector<SeenEvent> kept;
  for (const SeenEvent& event : events) {
    if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) kept.push_back(event);
  }
  return kept;
}

class Behaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    // First: on Wayland the seat has a keyboard to give the client only once
    // the session's virtual keyboard exists.
    session();
    observed_ = observeThisWorld();
    ASSERT_TRUE(observed_->ready()) << "no world: run inside tests/x-session.sh or tests/wayland-session.sh";
    ASSERT_TRUE(pointerMeetsTheClient()) << "the pointer never reached the client where it was sent";
    observed_->take();
  }

  // A new window is in place once the pointer meets it where it was sent
  // (mutter animates a window into place after showing it).
  bool pointerMeetsTheClient() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int32_t x = 10; std::chrono::steady_clock::now() < deadline; x = x == 10 ? 11 : 10) {
      desk::moveTo(session(), x, 10);
      for (const SeenEvent& event : take()) {
        if (event.kind == Kind::motion && event.x == x && event.y == 10) return true;
      }
    }
    return false;
  }

  desk::Session& session() { return testSession(); }
  std::vector<SeenEvent> take() { return observed_->take(); }
  std::vector<SeenEvent> takeUntil(const std::function<bool(const std::vector<SeenEvent>&)>& complete) {
    return observed_->takeUntil(complete);
  }
  // The text typed, once it is as long as `expected` (or late).
  std::string typedText(const std::string& expected) {
    return textOf(observed_->takeUntil(
        [&](const std::vector<SeenEvent>& events) { return textOf(events).size() >= expected.size(); }));
  }
  // The events of `kinds`, once `count` of them have come (or late).
  std::vector<SeenEvent> takeOnly(std::initializer_list<Kind> kinds, size_t count) {
    std::vector<SeenEvent> kept;
    observed_->takeUntil([&](const std::vector<SeenEvent>& events) {
      kept = only(events, kinds);
      return kept.size() >= count;
    });
    return kept;
  }

 private:
  std::unique_ptr<ObservedEvents> observed_;
};

TEST_F(Behaviour, TextsArriveExactly) {
  for (const std::string text : kTextsEveryBackendTypes) {
    desk::typeText(session(), text);
    EXPECT_EQ(typedText(text), text);
  }
}

// Control characters other than tab and line feed type nothing, also among
// characters the layout lacks (which some desktops paste).
TEST_F(Behaviour, ControlCharactersTypeNothing) {
  desk::typeText(session(), "a\x01Ж\x1bЖ\x7f b");
  EXPECT_EQ(typedText("aЖЖ b"), "aЖЖ b");
}

// Named keys pressed with held modifier keys, as a host's key toggles send
// them: the text each key types, and the modifiers the client saw with it.
// After a text that needed the keyboard map changed, so that keys may carry
// other characters than their own and the map may change under a held Shift.
TEST_F(Behaviour, NamedKeysWithModifiers) {
  const std::string placed = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
  desk::typeText(session(), placed);
  ASSERT_EQ(typedText(placed), placed);
  const struct {
    std::vector<std::string> held;
    std::string key;
    std::string text;
    unsigned modifiers;
  } cases[] = {
      {{}, "a", "a", 0},
      {{"shift"}, "a", "A", desk::kShift},
      {{"shift"}, "1", "!", desk::kShift},
      {{"control"}, "a", "", desk::kControl},
      {{"control", "shift"}, "z", "", desk::kControl | desk::kShift},
      {{}, "enter", "\n", 0},
      {{}, "tab", "\t", 0},
      {{}, "space", " ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    for (const std::string& name : c.held) EXPECT_EQ(desk::toggleKey(session(), name, "down"), "");
    EXPECT_EQ(desk::toggleKey(session(), c.key, "down"), "");
    EXPECT_EQ(desk::toggleKey(session(), c.key, "up"), "");
    for (const std::string& name : c.held) EXPECT_EQ(desk::toggleKey(session(), name, "up"), "");
    const std::vector<SeenEvent> keys = takeOnly({Kind::keyPress, Kind::keyRelease}, 2 * (c.held.size() + 1));
    ASSERT_EQ(keys.size(), 2 * (c.held.size() + 1));
    const SeenEvent& press = keys[c.held.size()];
    EXPECT_EQ(press.kind, Kind::keyPress);
    // Control characters are the client's business, not the key's.
    if (!c.text.empty()) {
      EXPECT_EQ(press.text, c.text);
    }
    EXPECT_EQ(press.modifiers, c.modifiers);
    EXPECT_EQ(keys.back().kind, Kind::keyRelease);
  }
}

// A key the layout lacks, held while a text needs the keyboard map changed
// under it, is released on the key it was pressed on.
TEST_F(Behaviour, AKeyHeldAcrossAMapChangeIsReleasedWhereItWasPressed) {
  if (std::getenv("GNOME_SESSION_CONTROL") != nullptr || std::getenv("KDE_SESSION_CONTROL") != nullptr) {
    GTEST_SKIP() << "mutter and KWin press only the keys their layout has";
  }
  constexpr desk::Keysym kEacute = 0xE9;
  session().input().setKey(kEacute, true, 0);
  const std::vector<SeenEvent> pressed = takeOnly({Kind::keyPress}, 1);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].text, "é");
  desk::typeText(session(), "жзийклмнопрстуфхцчшщъыьэюяЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
  const std::string placed = "жзийклмнопрстуфхцчшщъыьэюяЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
  EXPECT_EQ(typedText(placed), placed);
  session().input().setKey(kEacute, false, 0);
  const std::vector<SeenEvent> released = takeOnly({Kind::keyRelease}, 1);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].key, pressed[0].key);
}

TEST_F(Behaviour, ConcurrentTextsEachArriveWholeAndInOrder) {
  const std::string cyrillic = "съешьжеещёэтихмягкихфранцузскихбулок";
  const std::string greek = "ξεσκεπάζωτηνψυχοφθόραβδελυγμία";
  std::thread first([&] { desk::typeText(session(), cyrillic); });
  std::thread second([&] { desk::typeText(session(), greek); });
  first.join();
  second.join();
  const std::string typed = typedText(cyrillic + greek);
  EXPECT_EQ(charactersOf(typed, cyrillic), cyrillic);
  EXPECT_EQ(charactersOf(typed, greek), greek);
  EXPECT_EQ(codePoints(typed).size(), codePoints(cyrillic).size() + codePoints(greek).size());
}

TEST_F(Behaviour, ClicksReachTheClientAsTheirButtons) {
  desk::moveTo(session(), 200, 200);
  const struct {
    desk::Button button;
    bool twice;
    unsigned seen;
  } cases[] = {{desk::Button::left, false, 1}, {desk::Button::right, false, 3},
               {desk::Button::center, false, 2}, {desk::Button::left, true, 1}};
  for (const auto& c : cases) {
    desk::clickButton(session(), c.button, c.twice);
    std::vector<std::pair<Kind, unsigned>> seen;
    for (const SeenEvent& event : takeOnly({Kind::buttonPress, Kind::buttonRelease}, c.twice ? 4 : 2)) {
      seen.emplace_back(event.kind, event.button);
    }
    std::vector<std::pair<Kind, unsigned>> expected;
    for (int i = 0; i < (c.twice ? 2 : 1); ++i) {
      expected.emplace_back(Kind::buttonPress, c.seen);
      expected.emplace_back(Kind::buttonRelease, c.seen);
    }
    EXPECT_EQ(seen, expected) << c.seen;
  }
}

TEST_F(Behaviour, ADragHoldsTheButtonWhileThePointerMoves) {
  desk::moveTo(session(), 100, 100);
  takeUntil([](const std::vector<SeenEvent>& events) {
    return !events.empty() && events.back().x == 100 && events.back().y == 100;
  });
  ASSERT_EQ(desk::toggleButton(session(), "down"), 0);
  desk::dragTo(session(), 400, 300);
  ASSERT_EQ(desk::toggleButton(session(), "up"), 0);
  std::vector<Kind> order;
  int lastX = 0, lastY = 0;
  const auto released = [](const std::vector<SeenEvent>& events) {
    return !only(events, {Kind::buttonRelease}).empty();
  };
  for (const SeenEvent& event : only(takeUntil(released), {Kind::buttonPress, Kind::buttonRelease, Kind::motion})) {
    if (event.kind == Kind::motion) {
      lastX = event.x;
      lastY = event.y;
      if (!order.empty() && order.back() == Kind::motion) continue;
    }
    order.push_back(event.kind);
  }
  EXPECT_EQ(order, (std::vector<Kind>{Kind::buttonPress, Kind::motion, Kind::buttonRelease}));
  EXPECT_EQ(lastX, 400);
  EXPECT_EQ(lastY, 300);
  EXPECT_EQ(session().pointer().pointerPosition(), (desk::Point{400, 300}));
}

TEST_F(Behaviour, TheWheelTurnsByTheMagnitudeEitherWay) {
  desk::moveTo(session(), 300, 300);
  take();
  const struct {
    int64_t magnitude;
    const char* direction;
    int steps;
  } cases[] = {{3, "down", 3}, {2, "up", -2}, {-4, "down", 4}, {0, "up", 0}, {5, "left", 0}};
  for (const auto& c : cases) {
    desk::scrollWheel(session(), c.magnitude, c.direction);
    int steps = 0;
    const auto turned = [&](const std::vector<SeenEvent>& events) {
      int notches = 0;
      for (const SeenEvent& event : only(events, {Kind::wheel})) notches += std::abs(event.steps);
      return notches >= std::abs(c.steps);
    };
    for (const SeenEvent& event : only(takeUntil(turned), {Kind::wheel})) steps += event.steps;
    EXPECT_EQ(steps, c.steps) << c.magnitude << " " << c.direction;
  }
}

}  // namespace
