// Window queries from many threads while the active window keeps vanishing:
// nothing ends the process, every call returns, and no connection stays open
// but the one lookup connection that is kept for all lookups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "support/test_session.h"
#include "x11/window_fixture.h"

namespace {

using window_test::countSockets;
using window_test::FakeWm;
using window_test::plainDisplay;
using window_test::WindowChurn;

constexpr long kPid = 777;

int sentinelHandler(Display*, XErrorEvent*) { return 0; }

TEST(WindowConcurrency, LookupsSurviveAWindowDestroyedInALoop) {
  ASSERT_FALSE(plainDisplay().empty());
  FakeWm wm(plainDisplay());
  ASSERT_TRUE(wm.connected());
  const XErrorHandler before = XSetErrorHandler(sentinelHandler);
  ::testing::internal::CaptureStderr();
  desk::windowBounds(testSession(), kPid);  // opens the kept query connection, if no test has yet
  ::testing::internal::GetCapturedStderr();
  const int sockets_before = countSockets(getpid());

  auto churn = std::make_unique<WindowChurn>(wm, kPid, std::vector<long>{1, 1, 1, 1});

  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> answered{0};
  std::atomic<int> odd{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          const int32_t pid = testSession().windows().activeProcessId();
          if (pid != 0 && pid != kPid) ++odd;
        } else {
          const desk::Rect got = desk::windowBounds(testSession(), kPid);
          const bool zero = got.x == 0 && got.y == 0 && got.w == 0 && got.h == 0;
          // A half-measured window is fine (the window may go between the
          // steps); a width or height out of nowhere is not.
          if (!zero && !(got.w == 122 || got.w == 2 || got.w == 120 || got.w == 0)) ++odd;
        }
        ++answered;
      }
    });
  }
  ::testing::internal::CaptureStderr();
  for (std::thread& worker : workers) worker.join();
  churn.reset();
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(answered, kThreads * kRounds);
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(countSockets(getpid()), sockets_before);
  // No query replaced the process's error handler.
  EXPECT_EQ(XSetErrorHandler(before), sentinelHandler);
  wm.reset();
}

TEST(WindowConcurrency, ManyLookupsLeaveNoConnectionOpen) {
  ASSERT_FALSE(plainDisplay().empty());
  FakeWm wm(plainDisplay());
  wm.createListedActive(5, 6, 70, 80, kPid);
  wm.sync();
  ::testing::internal::CaptureStderr();
  desk::windowBounds(testSession(), kPid);  // opens the kept query connection, if no test has yet
  const int sockets_before = countSockets(getpid());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(testSession().windows().activeProcessId(), kPid);
    desk::windowBounds(testSession(), kPid);
    desk::windowBounds(testSession(), kPid + 1);  // a failed lookup keeps the connection too
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countSockets(getpid()), sockets_before);
  wm.reset();
}

}  // namespace
