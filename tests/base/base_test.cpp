// Sleeping, the shared generator and the shared display connection.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/xdisplay.h"
#include "support/fresh_copy.h"
#include "support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds elapsedSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

struct SleepCase {
  double requestMs;
  milliseconds atLeast;
  milliseconds atMost;
};

class MicrosleepTest : public testing::TestWithParam<SleepCase> {};

// 1500 needs both fields (a whole second and 500000000 ns); anything that put
// all of it in the nanosecond field would be rejected and not sleep at all.
// The time this thread has spent on a CPU and waiting in the run queue for
// one, from the scheduler's own accounting; nullopt where the kernel keeps none.
std::optional<std::chrono::nanoseconds> onOrWaitingForACpu() {
  std::ifstream stat("/proc/thread-self/schedstat");
  long long running = 0;
  long long waiting = 0;
  if (!(stat >> running >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(running + waiting);
}

TEST_P(MicrosleepTest, SleepsTheTruncatedTime) {
  const SleepCase& c = GetParam();
  const auto before = onOrWaitingForACpu();
  const auto start = Clock::now();
  microsleep(c.requestMs);
  const milliseconds took = elapsedSince(start);
  const auto after = onOrWaitingForACpu();
  EXPECT_GE(took, c.atLeast);
  // The upper bound holds for the time asleep: on a loaded machine a thread
  // can wait long for a CPU once it wakes (or before it sleeps), which is the
  // scheduler's time, not the sleep's.
  milliseconds asleep = took;
  if (before && after) asleep -= std::chrono::duration_cast<milliseconds>(*after - *before);
  EXPECT_LE(asleep, c.atMost) << "of " << took.count() << " ms in all";
}

INSTANTIATE_TEST_SUITE_P(Times, MicrosleepTest,
                         testing::Values(SleepCase{1500.0, milliseconds(1500), milliseconds(3000)},
                                         SleepCase{250.0, milliseconds(250), milliseconds(1500)},
                                         SleepCase{0.25, milliseconds(0), milliseconds(100)},
                                         SleepCase{-5.0, milliseconds(0), milliseconds(50)},
                                         SleepCase{-1e300, milliseconds(0), milliseconds(50)},
                                         SleepCase{std::numeric_limits<double>::quiet_NaN(),
                                                   milliseconds(0), milliseconds(50)}));

uint32_t referenceDraw(uint32_t& seed, uint32_t& beef) {
  seed = (seed << 7) ^ ((seed >> 25) + beef);
  beef = (beef << 7) ^ ((beef >> 25) + 0xDEADBEEFu);
  return seed;
}

// The FreshProcessTest cases run in a fresh copy of this program, so that
// process-wide state (the generator, the shared connection) is as a new
// process sees it.

TEST(FreshProcessTest, FirstDrawsOfTheGenerator) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  for (const uint32_t expected :
       {3735928559u, 3735928525u, 2971055650u, 2971579962u, 1931858788u}) {
    EXPECT_EQ(deadbeef_rand(), expected);
  }
}

TEST(FreshProcessTest, FirstUniformDrawsOfAGlide) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  EXPECT_EQ(deadbeef_uniform(5.0, 500.0), 435.5700827397823);
  EXPECT_EQ(deadbeef_uniform(1.0, 3.0), 2.7396772858361533);
}

// Concurrent draws must hand out exactly the values of the sequence, each once:
// a torn update of the two words would produce values outside it or repeats.
TEST(FreshProcessTest, ConcurrentDrawsShareOneSequence) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  constexpr int kThreads = 8;
  constexpr int kDraws = 20000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (auto& mine : drawn) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < kDraws; ++i) mine.push_back(deadbeef_rand());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& mine : drawn) all.insert(all.end(), mine.begin(), mine.end());
  std::vector<uint32_t> expected;
  uint32_t seed = 0;
  uint32_t beef = 0xDEADBEEFu;
  for (size_t i = 0; i < all.size(); ++i) expected.push_back(referenceDraw(seed, beef));
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(all == expected);
}

TEST(DeadbeefUniform, StaysInItsRange) {
  struct Range {
    double min;
    double max;
  };
  for (const Range r : {Range{5.0, 500.0}, Range{0.0, 0.5}, Range{-3.0, 7.0}}) {
    for (int i = 0; i < 20000; ++i) {
      const double value = deadbeef_uniform(r.min, r.max);
      ASSERT_GE(value, r.min);
      ASSERT_LT(value, r.max);
    }
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(deadbeef_uniform(2.0, 2.0), 2.0);
  for (int i = 0; i < 100; ++i) {
    const double value = deadbeef_uniform(10.0, 4.0);
    ASSERT_LE(value, 10.0);
    ASSERT_GT(value, 4.0 - 1e-6);
  }
}

int openSockets() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* entry = readdir(fds)) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string_view(target).starts_with("socket:")) {
      ++count;
    }
  }
  closedir(fds);
  return count;
}

// Many tasks asking for the shared connection at the same moment get the same
// one, and exactly one connection is opened.
TEST(FreshProcessTest, SharedConnectionOpensOnceUnderARace) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  initXlib();
  const int before = openSockets();
  constexpr int kThreads = 32;
  std::vector<Display*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&got, i] { got[i] = XGetMainDisplay(); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(got[0], nullptr);
  for (Display* display : got) EXPECT_EQ(display, got[0]);
  EXPECT_EQ(openSockets(), before + 1);
  EXPECT_EQ(XGetMainDisplay(), got[0]);
}

// A copy of this test in a world with only the servers asked for and DISPLAY
// naming `display`.
DeskhandOptions isolatedWith(const std::vector<DisplaySpec>& servers, const char* display) {
  return {.env = {{"DISPLAY", display}}, .launcher = isolatedLauncher(servers)};
}

// The shared connection's name and screen width.
void expectMainDisplay(const char* name, int width) {
  Display* display = XGetMainDisplay();
  ASSERT_NE(display, nullptr);
  EXPECT_STREQ(DisplayString(display), name);
  EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), width);
}

// ":0" and a second server named by DISPLAY: ":0.0" wins.
TEST(FreshProcessTest, PrefersDisplayZeroOverDISPLAY) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(isolatedWith({{0, "1024x768x24"}, {7, "640x480x24"}}, ":7")),
              "");
    return;
  }
  initXlib();
  expectMainDisplay(":0.0", 1024);
}

TEST(FreshProcessTest, FallsBackToDISPLAYWithoutDisplayZero) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(isolatedWith({{7, "640x480x24"}}, ":7")), "");
    return;
  }
  initXlib();
  expectMainDisplay(":7", 640);
}

// No state is kept after a failure: every attempt tries again and says so again,
// and a display that appears later is then taken.
TEST(FreshProcessTest, RetriesAndReportsEachFailedOpening) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(isolatedWith({}, ":7")),
              "Could not open main display\nCould not open main display\n"
              "Could not open main display\n");
    return;
  }
  initXlib();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(XGetMainDisplay(), nullptr);
  XServer later(7, "800x600x24");
  ASSERT_TRUE(later.ready());
  expectMainDisplay(":7", 800);
  XCloseMainDisplay();  // while its server still runs
}

}  // namespace
