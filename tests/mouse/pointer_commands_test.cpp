// The pointer commands through the deskhand binary, as the host drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_session.h"
#include "base/deadbeef_rand.h"
#include "desktop/capabilities.h"
#include "mouse/mouse_ops.h"
#include "support/deskhand_process.h"
#include "support/fresh_copy.h"
#include "support/x_recorder.h"
#include "support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;

milliseconds elapsedSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

int countClicks(const XRecorder::Events& events, unsigned button) {
  int presses = 0;
  for (const RecordedEvent& e : events) {
    if (e.kind == EventKind::buttonPress && e.button == button) ++presses;
  }
  return presses;
}

class PointerCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.ready());
    ASSERT_TRUE(deskhand_.started());
  }
  std::string request(const std::string& cmd) {
    return deskhand_.request(++id_, cmd).value_or("(no response)");
  }
  // Sends `cmd` and expects the response to carry `data`.
  void expectAnswer(const std::string& cmd, const std::string& data) {
    const std::string got = request(cmd);
    EXPECT_EQ(got, "{\"data\":" + data + ",\"id\":" + std::to_string(id_) + "}");
  }
  XRecorder::Events recorded() {
    EXPECT_TRUE(recorder_.sync());
    return recorder_.events();
  }

  XRecorder recorder_;
  DeskhandProcess deskhand_;
  int64_t id_ = 0;
};

TEST_F(PointerCommandsTest, MoveMouseTruncatesAndDefaultsToZero) {
  expectAnswer(R"({"commandText":"MoveMouse","x":100.7,"y":-3.2})",
               R"({"responseText":"MoveMouse"})");
  EXPECT_EQ(recorder_.pointer(), (PointerPosition{100, 0}));
  request(R"({"commandText":"MoveMouse","x":4294967306,"y":5})");
  expectAnswer(R"({"commandText":"GetMousePos"})",
               R"({"responseText":"GetMousePos","x":10,"y":5})");
  request(R"({"commandText":"MoveMouse"})");
  EXPECT_EQ(recorder_.pointer(), (PointerPosition{0, 0}));
}

struct DoubleCase {
  std::string doubleMember;
  int expectedClicks;
};

TEST_F(PointerCommandsTest, OnlyATextCanAskForADoubleClick) {
  const DoubleCase cases[] = {
      {R"("double":true)", 1},  {R"("double":"True")", 2}, {R"("double":"1")", 2},
      {R"("double":"yes")", 1}, {R"("double":1)", 1},      {R"("x":1)", 1},
  };
  for (const DoubleCase& c : cases) {
    recorder_.clear();
    expectAnswer(R"({"commandText":"MouseClick","button":"center",)" + c.doubleMember + "}",
                 R"({"responseText":"MouseClick"})");
    EXPECT_EQ(countClicks(recorded(), 2), c.expectedClicks) << c.doubleMember;
  }
}

TEST_F(PointerCommandsTest, MoveClickMovesThenClicks) {
  expectAnswer(R"({"commandText":"MoveClick","x":100,"y":200,"button":"right","double":"true"})",
               R"({"responseText":"MoveClick"})");
  const XRecorder::Events events = recorded();
  EXPECT_EQ(countClicks(events, 3), 2);
  for (const RecordedEvent& e : events) {
    if (e.kind == EventKind::buttonPress) {
      EXPECT_EQ(e.rootX, 100);
      EXPECT_EQ(e.rootY, 200);
    }
  }
}

TEST_F(PointerCommandsTest, ToggleDragAndScrollRows) {
  request(R"({"commandText":"MoveMouse","x":50,"y":60})");
  expectAnswer(R"({"commandText":"MouseToggle","down":"down","button":"left"})",
               R"({"responseText":"MouseToggle"})");
  expectAnswer(R"({"commandText":"DragMouse","x":300,"y":310})", R"({"responseText":"DragMouse"})");
  request(R"({"commandText":"MouseToggle","down":"up"})");
  request(R"({"commandText":"MouseToggle","down":"Down","button":"right"})");
  expectAnswer(R"({"commandText":"ScrollMouse","magnitude":-3,"direction":"down"})",
               R"({"responseText":"ScrollMouse"})");
  const XRecorder::Events events = recorded();
  EXPECT_EQ(countClicks(events, 1), 1);
  EXPECT_EQ(countClicks(events, 3), 0);
  EXPECT_EQ(countClicks(events, 5), 3);
  EXPECT_EQ(recorder_.pointer(), (PointerPosition{300, 310}));
}

TEST_F(PointerCommandsTest, SmoothMotionRow) {
  request(R"({"commandText":"MoveMouse","x":200,"y":200})");
  expectAnswer(R"({"commandText":"MoveMouseSmooth","x":260,"y":230,"lowSpeed":0,"highSpeed":1})",
               R"({"responseText":"MoveMouseSmooth"})");
  const PointerPosition end = *recorder_.pointer();
  EXPECT_LE(std::abs(end.x - 260), 2);
  EXPECT_LE(std::abs(end.y - 230), 2);
}

TEST_F(PointerCommandsTest, PointerDelayHoldsBackTheAnswerOfActionsOnly) {
  request(R"({"commandText":"SetMouseDelay","ms":400})");
  auto start = Clock::now();
  request(R"({"commandText":"MouseClick"})");
  EXPECT_GE(elapsedSince(start), milliseconds(400));
  start = Clock::now();
  request(R"({"commandText":"MoveMouse","x":5,"y":5})");
  EXPECT_LT(elapsedSince(start), milliseconds(350));
  request(R"({"commandText":"SetMouseDelay","ms":-1})");
  start = Clock::now();
  request(R"({"commandText":"MouseClick"})");
  EXPECT_LT(elapsedSince(start), milliseconds(350));
}

TEST_F(PointerCommandsTest, FiftyConcurrentRequestsAreAllAnswered) {
  const char* commands[] = {
      R"({"commandText":"MoveMouse","x":10,"y":20})",
      R"({"commandText":"MouseClick","button":"right"})",
      R"({"commandText":"GetMousePos"})",
      R"({"commandText":"ScrollMouse","magnitude":1,"direction":"up"})",
      R"({"commandText":"MoveMouseSmooth","x":300,"y":300,"lowSpeed":0,"highSpeed":1})",
      R"({"commandText":"DragMouse","x":40,"y":40})",
      R"({"commandText":"GetScreenSize"})",
  };
  constexpr int kRequests = 50;
  for (int i = 1; i <= kRequests; ++i) {
    ASSERT_TRUE(deskhand_.sendRequest(1000 + i, commands[i % std::size(commands)]));
  }
  for (int i = 1; i <= kRequests; ++i) {
    EXPECT_TRUE(deskhand_.responseFor(1000 + i, milliseconds(30000)).has_value()) << i;
  }
  EXPECT_EQ(deskhand_.stderrText(), "");
}

// Without any display the process keeps serving, with zero positions, and
// says on each attempt that it could not open the display.
TEST(PointerWithoutDisplay, KeepsServingWithZeroPositions) {
  DeskhandProcess deskhand({.launcher = isolatedLauncher({})});
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"MoveMouse","x":5,"y":5})"),
            R"({"data":{"responseText":"MoveMouse"},"id":1})");
  EXPECT_EQ(deskhand.request(2, R"({"commandText":"GetMousePos"})"),
            R"({"data":{"responseText":"GetMousePos","x":0,"y":0},"id":2})");
  EXPECT_EQ(deskhand.request(3, R"({"commandText":"MoveMouseSmooth","x":50,"y":50})"),
            R"({"data":{"responseText":"MoveMouseSmooth"},"id":3})");
  EXPECT_EQ(deskhand.request(4, R"({"commandText":"MouseClick","double":"true"})"),
            R"({"data":{"responseText":"MouseClick"},"id":4})");
  EXPECT_EQ(deskhand.request(5, R"({"commandText":"AreWeAwake"})"),
            R"({"data":{"responseText":"AreWeAwake","value":true},"id":5})");
  std::string expected;
  // One attempt per connection use: the move, the query, the glide's position
  // and screen size, and the four presses and releases of the double click.
  for (int i = 0; i < 8; ++i) expected += "Could not open main display\n";
  EXPECT_TRUE(deskhand.waitForStderr(expected));
  EXPECT_EQ(deskhand.stderrText(), expected);
  EXPECT_TRUE(deskhand.running());
}

// A glide's draws in a process of its own: two per completed step, gravity
// first, and none when the pointer is already within the stop distance.
TEST(PointerFreshProcess, GlideDrawsTwicePerStep) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  testSession();
  desk::moveTo(testSession(), 500, 500);
  EXPECT_TRUE(desk::glideTo(testSession(), 500, 500));
  EXPECT_TRUE(desk::glideTo(testSession(), 502, 500));  // within the stop distance
  EXPECT_TRUE(desk::glideTo(testSession(), 503, 500));  // one step of 2 pixels: 3735928559 and 3735928525
  EXPECT_EQ(pointerPosition(), (PointerPosition{502, 500}));
  EXPECT_EQ(desk::deadbeefRand(), 2971055650u);
}

}  // namespace
