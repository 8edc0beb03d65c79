// Pointer operations against the test world's X server, observed by the tests'
// own recording client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_session.h"
#include "base/deadbeef_rand.h"
#include "desktop/capabilities.h"
#include "mouse/mouse_ops.h"
#include "support/x_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds elapsedSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

struct Button {
  EventKind kind;
  unsigned button;
  bool operator==(const Button&) const = default;
};

std::vector<Button> buttonsOf(const XRecorder::Events& events) {
  std::vector<Button> buttons;
  for (const RecordedEvent& e : events) {
    if (e.kind == EventKind::buttonPress || e.kind == EventKind::buttonRelease) {
      buttons.push_back({e.kind, e.button});
    }
  }
  return buttons;
}

std::vector<Button> clicks(unsigned button, int count) {
  std::vector<Button> expected;
  for (int i = 0; i < count; ++i) {
    expected.push_back({EventKind::buttonPress, button});
    expected.push_back({EventKind::buttonRelease, button});
  }
  return expected;
}

std::vector<PointerPosition> motionsOf(const XRecorder::Events& events) {
  std::vector<PointerPosition> positions;
  for (const RecordedEvent& e : events) {
    if (e.kind == EventKind::motion) positions.push_back({e.rootX, e.rootY});
  }
  return positions;
}

class PointerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    testSession();
    recorder_ = new XRecorder();
  }
  static void TearDownTestSuite() {
    delete recorder_;
    recorder_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(recorder_->ready());
    desk::setMouseDelay(testSession(), 0);
    desk::moveTo(testSession(), 960, 540);
    ASSERT_TRUE(recorder_->sync());
    recorder_->clear();
  }
  // Every event caused so far, after a round trip on the recorder.
  static XRecorder::Events recorded() {
    EXPECT_TRUE(recorder_->sync());
    return recorder_->events();
  }
  static XRecorder* recorder_;
};
XRecorder* PointerTest::recorder_ = nullptr;

struct MoveCase {
  int64_t x;
  int64_t y;
  PointerPosition expected;
};

TEST_F(PointerTest, MoveMouseKeepsTheLow32BitsOfEachCoordinate) {
  const MoveCase cases[] = {
      {300, 400, {300, 400}},
      {(int64_t{1} << 32) + 10, 5, {10, 5}},
      {100, (int64_t{1} << 33) + 200, {100, 200}},
      {-(int64_t{1} << 32) + 7, 8, {7, 8}},
  };
  for (const MoveCase& c : cases) {
    desk::moveTo(testSession(), c.x, c.y);
    const desk::Point pos = testSession().pointer().pointerPosition();
    EXPECT_EQ(pos.x, c.expected.x) << c.x;
    EXPECT_EQ(pos.y, c.expected.y) << c.y;
    EXPECT_EQ(recorder_->pointer(), c.expected);
  }
}

struct ClickCase {
  std::optional<std::string> button;
  std::optional<bool> twice;
  unsigned expectedButton;
  int expectedClicks;
};

void clickWith(const ClickCase& c) {
  if (c.button && c.twice) {
    desk::clickButton(testSession(), desk::buttonNamed(*c.button), *c.twice);
  } else if (c.button) {
    desk::clickButton(testSession(), desk::buttonNamed(*c.button));
  } else {
    desk::clickButton(testSession(), desk::Button::left);
  }
}

TEST_F(PointerTest, ClickResolvesButtonNamesAndDoubleClicks) {
  const ClickCase cases[] = {
      {std::nullopt, std::nullopt, 1, 1},
      {"center", true, 2, 2},
      {"right", false, 3, 1},
      {"RIGHT", std::nullopt, 1, 1},
      {"", true, 1, 2},
      {"left", false, 1, 1},
      {"right ", false, 1, 1},
  };
  for (const ClickCase& c : cases) {
    recorder_->clear();
    clickWith(c);
    EXPECT_EQ(buttonsOf(recorded()), clicks(c.expectedButton, c.expectedClicks))
        << c.button.value_or("(none)");
  }
}

TEST_F(PointerTest, DoubleClickLeaves200msBetweenTheClicks) {
  const auto start = Clock::now();
  desk::clickButton(testSession(), desk::Button::left, true);
  EXPECT_GE(elapsedSince(start), milliseconds(200));
  const XRecorder::Events events = recorded();
  std::vector<unsigned long> pressTimes;
  for (const RecordedEvent& e : events) {
    if (e.kind == EventKind::buttonPress) pressTimes.push_back(e.time);
  }
  ASSERT_EQ(pressTimes.size(), 2u);
  EXPECT_GE(pressTimes[1] - pressTimes[0], 190u);
  EXPECT_LE(pressTimes[1] - pressTimes[0], 1000u);
}

TEST_F(PointerTest, MouseToggleHoldsAndReleasesAndIgnoresOtherWords) {
  EXPECT_EQ(desk::toggleButton(testSession(), "down", desk::Button::right), 0);
  EXPECT_EQ(buttonsOf(recorded()), (std::vector<Button>{{EventKind::buttonPress, 3}}));
  recorder_->clear();
  for (const char* word : {"DOWN", "Up", "up ", "", "downs"}) {
    EXPECT_EQ(desk::toggleButton(testSession(), word, desk::Button::right), 1) << word;
  }
  EXPECT_EQ(desk::toggleButton(testSession(), std::string("up\0down", 7), desk::Button::right), 0);  // compared up to the NUL
  EXPECT_EQ(buttonsOf(recorded()), (std::vector<Button>{{EventKind::buttonRelease, 3}}));
}

struct ScrollCase {
  int64_t magnitude;
  const char* direction;
  unsigned button;
  int clicks;
};

TEST_F(PointerTest, ScrollMouseTurnsTheWheelByTheMagnitude) {
  const ScrollCase cases[] = {
      {3, "up", 4, 3},
      {-2, "up", 4, 2},
      {-3, "down", 5, 3},
      {0, "down", 5, 0},
      {5, "Up", 4, 0},
      {5, "left", 4, 0},
      {(int64_t{1} << 32) + 2, "down", 5, 2},
  };
  for (const ScrollCase& c : cases) {
    recorder_->clear();
    desk::scrollWheel(testSession(), c.magnitude, c.direction);
    EXPECT_EQ(buttonsOf(recorded()), clicks(c.button, c.clicks))
        << c.magnitude << " " << c.direction;
  }
}

TEST_F(PointerTest, DragMovesWithWhateverButtonIsHeld) {
  desk::dragTo(testSession(), 500, 600);
  EXPECT_EQ(recorder_->pointer(), (PointerPosition{500, 600}));
  EXPECT_TRUE(buttonsOf(recorded()).empty());

  desk::toggleButton(testSession(), "down");
  desk::dragTo(testSession(), 700, 650);
  desk::toggleButton(testSession(), "up");
  const XRecorder::Events events = recorded();
  EXPECT_EQ(buttonsOf(events),
            (std::vector<Button>{{EventKind::buttonPress, 1}, {EventKind::buttonRelease, 1}}));
  bool draggedWithButton1 = false;
  for (const RecordedEvent& e : events) {
    if (e.kind == EventKind::motion && e.rootX == 700 && e.rootY == 650) {
      draggedWithButton1 = (e.state & (1u << 8)) != 0;  // Button1Mask
    }
  }
  EXPECT_TRUE(draggedWithButton1);
}

TEST_F(PointerTest, PointerDelayFollowsActionsButNotMoves) {
  desk::setMouseDelay(testSession(), 300);
  auto start = Clock::now();
  desk::clickButton(testSession(), desk::Button::left);
  EXPECT_GE(elapsedSince(start), milliseconds(300));
  start = Clock::now();
  desk::toggleButton(testSession(), "sideways");
  desk::scrollWheel(testSession(), 1, "sideways");
  desk::moveTo(testSession(), 10, 10);
  EXPECT_LT(elapsedSince(start), milliseconds(250));

  desk::setMouseDelay(testSession(), -1);
  start = Clock::now();
  desk::clickButton(testSession(), desk::Button::left);
  desk::scrollWheel(testSession(), 0, "up");
  desk::dragTo(testSession(), 20, 20);
  EXPECT_LT(elapsedSince(start), milliseconds(250));

  desk::setMouseDelay(testSession(), (int64_t{1} << 32) + 250);  // the low 32 bits: 250 ms
  start = Clock::now();
  desk::scrollWheel(testSession(), 0, "down");
  EXPECT_GE(elapsedSince(start), milliseconds(250));
  desk::setMouseDelay(testSession(), 0);
}

// Each warp of a glide shows as one motion event at the warped position.
void expectStepsOfOneOrTwoPixels(PointerPosition from, const std::vector<PointerPosition>& steps) {
  for (const PointerPosition& to : steps) {
    const int dx = std::abs(to.x - from.x);
    const int dy = std::abs(to.y - from.y);
    EXPECT_TRUE(std::max(dx, dy) >= 1 && std::max(dx, dy) <= 2 && std::min(dx, dy) <= 1)
        << "(" << from.x << "," << from.y << ") -> (" << to.x << "," << to.y << ")";
    from = to;
  }
}

struct GlideCase {
  PointerPosition start;
  PointerPosition target;
};

TEST_F(PointerTest, GlideStepsOneOrTwoPixelsAndStopsWithinTheStopDistance) {
  const GlideCase cases[] = {
      {{100, 100}, {400, 250}}, {{900, 700}, {880, 100}}, {{10, 1000}, {1500, 1000}},
      {{500, 500}, {503, 500}}, {{500, 500}, {501, 501}},
  };
  for (const GlideCase& c : cases) {
    desk::moveTo(testSession(), c.start.x, c.start.y);
    ASSERT_TRUE(recorder_->sync());
    recorder_->clear();
    EXPECT_TRUE(desk::glideTo(testSession(), c.target.x, c.target.y, {0.0, 0.0, 0}));
    const std::vector<PointerPosition> steps = motionsOf(recorded());
    ASSERT_FALSE(steps.empty());
    expectStepsOfOneOrTwoPixels(c.start, steps);
    const PointerPosition end = *recorder_->pointer();
    EXPECT_EQ(end, steps.back());
    EXPECT_LE(desk::crudeHypot(end.x - c.target.x, end.y - c.target.y), 1.0);
  }
}

TEST_F(PointerTest, GlideAlreadyThereDoesNotMoveButStillPauses) {
  for (const PointerPosition offset : {PointerPosition{0, 0}, {1, 0}, {2, 0}, {0, -2}}) {
    desk::moveTo(testSession(), 600, 600);
    ASSERT_TRUE(recorder_->sync());
    recorder_->clear();
    const auto start = Clock::now();
    EXPECT_TRUE(desk::glideTo(testSession(), 600 + offset.x, 600 + offset.y));
    EXPECT_GE(elapsedSince(start), milliseconds(10));
    EXPECT_TRUE(motionsOf(recorded()).empty());
  }
  const auto start = Clock::now();
  desk::glideTo(testSession(), 600, 600, {1.0, 3.0, 300});
  EXPECT_GE(elapsedSince(start), milliseconds(300));
}

TEST_F(PointerTest, GlideStopsBeforeTheRightAndBottomEdges) {
  const GlideCase cases[] = {{{1800, 500}, {5000, 520}}, {{800, 1000}, {820, 4000}}};
  for (const GlideCase& c : cases) {
    desk::moveTo(testSession(), c.start.x, c.start.y);
    ASSERT_TRUE(recorder_->sync());
    recorder_->clear();
    EXPECT_FALSE(desk::glideTo(testSession(), c.target.x, c.target.y, {0.0, 0.0}));
    const std::vector<PointerPosition> steps = motionsOf(recorded());
    ASSERT_FALSE(steps.empty());
    expectStepsOfOneOrTwoPixels(c.start, steps);
    EXPECT_LT(steps.back().x, 1920);
    EXPECT_LT(steps.back().y, 1080);
    EXPECT_TRUE(steps.back().x >= 1918 || steps.back().y >= 1078);
  }
}

// Past the left and top edges the server pins the pointer; a target just
// outside is approached as usual, one far outside ends the glide instead of
// gliding on unseen for hours.
TEST_F(PointerTest, GlideBeyondTheLeftOrTopEdgeEnds) {
  desk::moveTo(testSession(), 40, 300);
  EXPECT_TRUE(desk::glideTo(testSession(), -10, 300, {0.0, 0.0}));
  EXPECT_EQ(recorder_->pointer(), (PointerPosition{0, 300}));

  const int64_t farAway[][2] = {{INT32_MIN, 300}, {300, -1000000}, {-(int64_t{1} << 31), 0}};
  for (const auto& target : farAway) {
    desk::moveTo(testSession(), 30, 30);
    const auto start = Clock::now();
    EXPECT_FALSE(desk::glideTo(testSession(), target[0], target[1], {0.0, 0.0}));
    EXPECT_LT(elapsedSince(start), milliseconds(60000));
    const PointerPosition end = *recorder_->pointer();
    EXPECT_TRUE(end.x == 0 || end.y == 0);
  }
}

TEST_F(PointerTest, GlidePausesBetweenSteps) {
  desk::moveTo(testSession(), 100, 100);
  ASSERT_TRUE(recorder_->sync());
  recorder_->clear();
  const auto start = Clock::now();
  EXPECT_TRUE(desk::glideTo(testSession(), 140, 100, {4.0, 4.0, 0}));
  const size_t steps = motionsOf(recorded()).size();
  EXPECT_GE(elapsedSince(start), milliseconds(4 * steps));
}

TEST_F(PointerTest, ConcurrentOperationsAllComplete) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([i] {
      switch (i % 5) {
        case 0:
          desk::moveTo(testSession(), 10 * i, 10 * i);
          break;
        case 1:
          desk::clickButton(testSession(), desk::Button::center);
          break;
        case 2:
          desk::scrollWheel(testSession(), 2, "down");
          break;
        case 3:
          (void)testSession().pointer().pointerPosition();
          break;
        case 4:
          (void)desk::glideTo(testSession(), 200 + i, 300, {0.0, 0.0, 0});
          break;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The server drops a press of a button that another task holds down at that
  // moment, so interleaved clicks may lose events; none may be invented.
  EXPECT_LE(buttonsOf(recorded()).size(), 10u * 2 + 10u * 4);
  desk::moveTo(testSession(), 123, 321);
  EXPECT_EQ(recorder_->pointer(), (PointerPosition{123, 321}));
}

}  // namespace
