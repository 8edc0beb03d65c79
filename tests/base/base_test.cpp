// Sleeping, the shared generator and the shared display connection.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

#include "base/deadbeef_rand.h"
#include "base/isolated_x.h"
#include "base/microsleep.h"
#include "base/xdisplay.h"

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
TEST_P(MicrosleepTest, SleepsTheTruncatedTime) {
  const SleepCase& c = GetParam();
  const auto start = Clock::now();
  microsleep(c.requestMs);
  const milliseconds took = elapsedSince(start);
  EXPECT_GE(took, c.atLeast);
  EXPECT_LE(took, c.atMost);
}

INSTANTIATE_TEST_SUITE_P(Times, MicrosleepTest,
                         testing::Values(SleepCase{1500.0, milliseconds(1500), milliseconds(3000)},
                                         SleepCase{250.0, milliseconds(250), milliseconds(1500)},
                                         SleepCase{0.25, milliseconds(0), milliseconds(100)},
                                         SleepCase{-5.0, milliseconds(0), milliseconds(50)},
                                         SleepCase{-1e300, milliseconds(0), milliseconds(50)},
                                         SleepCase{std::numeric_limits<double>::quiet_NaN(),
                                                   milliseconds(0), milliseconds(50)}));

// Runs `body` in a freshly started copy of this test program, so that process-wide
// state (the generator, the shared connection) is as a new process sees it.
class FreshProcessTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends a fresh-process child: status 0 when all checks held. The checks run in
// a function of their own so that their resources (extra servers) are released
// before exit.
[[noreturn]] void finish(bool ok) { std::exit(ok ? 0 : 1); }

uint32_t referenceDraw(uint32_t& seed, uint32_t& beef) {
  seed = (seed << 7) ^ ((seed >> 25) + beef);
  beef = (beef << 7) ^ ((beef >> 25) + 0xDEADBEEFu);
  return seed;
}

bool FirstDrawsOfTheGeneratorChild() {
  const uint32_t expected[] = {3735928559u, 3735928525u, 2971055650u, 2971579962u, 1931858788u};
  bool ok = true;
  for (uint32_t value : expected) {
    const uint32_t got = deadbeef_rand();
    if (got != value) std::cerr << "draw " << got << " != " << value << "\n";
    ok = ok && got == value;
  }
  return ok;
}

TEST_F(FreshProcessTest, FirstDrawsOfTheGenerator) {
  EXPECT_EXIT(finish(FirstDrawsOfTheGeneratorChild()), testing::ExitedWithCode(0), "");
}

bool FirstUniformDrawsOfAGlideChild() {
  const double gravity = deadbeef_uniform(5.0, 500.0);
  const double pause = deadbeef_uniform(1.0, 3.0);
  std::cerr.precision(17);
  std::cerr << gravity << " " << pause << "\n";
  return gravity == 435.5700827397823 && pause == 2.7396772858361533;
}

TEST_F(FreshProcessTest, FirstUniformDrawsOfAGlide) {
  EXPECT_EXIT(finish(FirstUniformDrawsOfAGlideChild()), testing::ExitedWithCode(0), "");
}

// Concurrent draws must hand out exactly the values of the sequence, each once:
// a torn update of the two words would produce values outside it or repeats.
bool ConcurrentDrawsShareOneSequenceChild() {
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
  return all == expected;
}

TEST_F(FreshProcessTest, ConcurrentDrawsShareOneSequence) {
  EXPECT_EXIT(finish(ConcurrentDrawsShareOneSequenceChild()), testing::ExitedWithCode(0), "");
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
bool SharedConnectionOpensOnceUnderARaceChild() {
  initXlib();
  const int before = openSockets();
  constexpr int kThreads = 32;
  std::vector<Display*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&got, i] { got[i] = XGetMainDisplay(); });
  }
  for (auto& thread : threads) thread.join();
  const bool same =
      std::all_of(got.begin(), got.end(), [&](Display* d) { return d != nullptr && d == got[0]; });
  return same && openSockets() == before + 1 && XGetMainDisplay() == got[0];
}

TEST_F(FreshProcessTest, SharedConnectionOpensOnceUnderARace) {
  EXPECT_EXIT(finish(SharedConnectionOpensOnceUnderARaceChild()), testing::ExitedWithCode(0), "");
}

// The test world's :0 and a second server named by DISPLAY: ":0.0" wins.
bool PrefersDisplayZeroOverDISPLAYChild() {
  initXlib();
  ExtraXvfb other(7, "640x480");
  setenv("DISPLAY", other.name().c_str(), 1);
  Display* display = other.ready() ? XGetMainDisplay() : nullptr;
  return display != nullptr && std::string(DisplayString(display)) == ":0.0" &&
         DisplayWidth(display, DefaultScreen(display)) == 1920;
}

TEST_F(FreshProcessTest, PrefersDisplayZeroOverDISPLAY) {
  EXPECT_EXIT(finish(PrefersDisplayZeroOverDISPLAYChild()), testing::ExitedWithCode(0), "");
}

bool FallsBackToDISPLAYWithoutDisplayZeroChild() {
  initXlib();
  if (!hideAllDisplays()) return false;
  ExtraXvfb other(7, "640x480");
  setenv("DISPLAY", other.name().c_str(), 1);
  Display* display = other.ready() ? XGetMainDisplay() : nullptr;
  const bool ok = display != nullptr && std::string(DisplayString(display)) == ":7" &&
                  DisplayWidth(display, DefaultScreen(display)) == 640;
  XCloseMainDisplay();  // while its server still runs
  return ok;
}

TEST_F(FreshProcessTest, FallsBackToDISPLAYWithoutDisplayZero) {
  EXPECT_EXIT(finish(FallsBackToDISPLAYWithoutDisplayZeroChild()), testing::ExitedWithCode(0), "");
}

// No state is kept after a failure: every attempt tries again and says so again,
// and a display that appears later is then taken.
bool RetriesAndReportsEachFailedOpeningChild() {
  initXlib();
  if (!hideAllDisplays()) return false;
  setenv("DISPLAY", ":7", 1);
  bool ok = true;
  for (int i = 0; i < 3; ++i) ok = ok && XGetMainDisplay() == nullptr;
  ExtraXvfb later(7, "800x600");
  ok = ok && later.ready() && XGetMainDisplay() != nullptr;
  XCloseMainDisplay();  // while its server still runs
  return ok;
}

TEST_F(FreshProcessTest, RetriesAndReportsEachFailedOpening) {
  EXPECT_EXIT(
      finish(RetriesAndReportsEachFailedOpeningChild()), testing::ExitedWithCode(0),
      "^Could not open main display\nCould not open main display\nCould not open main display\n$");
}

}  // namespace
