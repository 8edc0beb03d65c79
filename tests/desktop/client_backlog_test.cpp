// The wait for a compositor that holds input out of the sockets' sight, told
// by a stand-in for the compositor's answer about when it last handled input.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "desktop/client_backlog.h"

namespace {

using Clock = desk::SlowClientWait::Clock;
using std::chrono::milliseconds;

// No compositor listens there: each wait looks at no client.
constexpr const char* kNoCompositor = "/nonexistent/wayland-0";

TEST(SlowClientWait, WaitsUntilTheCompositorHandledWhatWasSent) {
  desk::SlowClientWait wait(kNoCompositor);
  // A compositor that handles each event 50 ms after it went out.
  Clock::time_point sent;
  Clock::time_point handled;
  wait.alsoAwait({.lastHandled =
                      [&] {
                        handled = Clock::now() - milliseconds(50);
                        return std::optional(handled);
                      },
                  .lastSent = [&] { return sent; }});
  const auto send = [&] {
    sent = Clock::now();
    wait.after(desk::SlowClientWait::kEventsBetweenBacklogReads);
  };
  // A wait awaits the events before the wait before it.
  send();
  const Clock::time_point firstSent = sent;
  send();
  EXPECT_GE(handled, firstSent);
  // And every event, when asked to.
  send();
  wait.awaitAllInputHandled();
  EXPECT_GE(handled, sent);
}

struct Silent {
  const char* name;
  std::optional<Clock::time_point> answer;
};

class SlowClientWaitSilent : public ::testing::TestWithParam<Silent> {};

// One that cannot tell, or never sees our input handled within a second, is
// not asked again: each wait would last that second for nothing.
TEST_P(SlowClientWaitSilent, IsNotAskedAgain) {
  desk::SlowClientWait wait(kNoCompositor);
  int asked = 0;
  wait.alsoAwait({.lastHandled =
                      [&] {
                        ++asked;
                        return GetParam().answer;
                      },
                  .lastSent = [] { return Clock::now(); }});
  for (int i = 0; i < 2; ++i) wait.after(desk::SlowClientWait::kEventsBetweenBacklogReads);
  const int askedInTwoWaits = asked;
  EXPECT_GE(askedInTwoWaits, 1);
  wait.after(desk::SlowClientWait::kEventsBetweenBacklogReads);
  EXPECT_EQ(asked, askedInTwoWaits);
}

INSTANTIATE_TEST_SUITE_P(Compositors, SlowClientWaitSilent,
                         ::testing::Values(Silent{"CannotTell", std::nullopt},
                                           Silent{"NeverHandlesOurInput",
                                                  Clock::time_point{} + milliseconds(1)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
