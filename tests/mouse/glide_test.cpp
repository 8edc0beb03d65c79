// The glide and the pointer actions' pauses over a recording desktop: what the
// operations ask of the desktop, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "mouse/mouse_ops.h"
#include "support/recording_session.h"

namespace {

using Kind = DesktopCall::Kind;
using std::chrono::milliseconds;

std::vector<desk::Point> warps(const RecordingDesktop& desktop) {
  std::vector<desk::Point> points;
  for (const DesktopCall& call : desktop.calls()) {
    if (call.kind == Kind::warp) points.push_back(call.to);
  }
  return points;
}

// Every step moves one or two pixels on each axis at most, and the glide
// stops within a crude distance of 1 of the target, or fails at an edge.
TEST(Glide, StepsOfAPixelOrTwoUntilTheTargetOrAnEdge) {
  const struct {
    desk::Point start;
    desk::Point target;
    bool arrives;
  } cases[] = {
      {{10, 10}, {300, 200}, true},    {{500, 500}, {20, 900}, true},
      {{100, 100}, {101, 100}, true},  {{100, 100}, {2000, 100}, false},  // past the right edge
      {{100, 100}, {100, 5000}, false}, {{40, 300}, {-10, 300}, true},   // the left edge is allowed
      {{30, 30}, {-5000, 30}, false},  // beyond a screen's width past the left edge
  };
  for (const auto& c : cases) {
    RecordingSession fake;
    fake.desktop->warpPointer(c.start);
    const bool arrived = desk::glideTo(fake.session, c.target.x, c.target.y, {0.0, 0.0, 0});
    EXPECT_EQ(arrived, c.arrives) << c.target.x << "," << c.target.y;
    const std::vector<desk::Point> steps = warps(*fake.desktop);
    desk::Point at = steps.front();
    for (size_t i = 1; i < steps.size(); ++i) {
      EXPECT_LE(std::abs(steps[i].x - at.x), 2);
      EXPECT_LE(std::abs(steps[i].y - at.y), 2);
      at = steps[i];
    }
    if (c.arrives) {
      EXPECT_LE(desk::crudeHypot(c.target.x - at.x, c.target.y - at.y), 1.0);
    }
  }
}

// The pointer delay follows every action the table pauses after, and no move.
TEST(PointerDelay, FollowsClicksTogglesDragsAndWheelButNotMoves) {
  RecordingSession fake;
  desk::setMouseDelay(fake.session, 60);
  const auto timed = [&](auto action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(timed([&] { desk::clickButton(fake.session, desk::Button::left); }), milliseconds(60));
  EXPECT_GE(timed([&] { desk::toggleButton(fake.session, "down"); }), milliseconds(60));
  EXPECT_GE(timed([&] { desk::dragTo(fake.session, 5, 5); }), milliseconds(60));
  EXPECT_GE(timed([&] { desk::scrollWheel(fake.session, 1, "up"); }), milliseconds(60));
  // Generous: a move only has to come back well before the delay would end.
  EXPECT_LT(timed([&] { desk::moveTo(fake.session, 9, 9); }), milliseconds(50));
  // A word that does nothing pauses nothing either.
  EXPECT_LT(timed([&] { desk::toggleButton(fake.session, "sideways"); }), milliseconds(50));
  desk::setMouseDelay(fake.session, (int64_t{1} << 32) - 1);  // the low 32 bits: -1, no pause
  EXPECT_LT(timed([&] { desk::clickButton(fake.session, desk::Button::left); }), milliseconds(50));
}

}  // namespace
