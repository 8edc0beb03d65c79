// Sleeping, the shared generator and the UTF-8 codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/utf8.h"
#include "support/fresh_copy.h"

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
  desk::microsleep(c.requestMs);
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
// process-wide state (the generator) is as a new process sees it.

TEST(FreshProcessTest, FirstDrawsOfTheGenerator) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  for (const uint32_t expected :
       {3735928559u, 3735928525u, 2971055650u, 2971579962u, 1931858788u}) {
    EXPECT_EQ(desk::deadbeefRand(), expected);
  }
}

TEST(FreshProcessTest, FirstUniformDrawsOfAGlide) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  EXPECT_EQ(desk::deadbeefUniform(5.0, 500.0), 435.5700827397823);
  EXPECT_EQ(desk::deadbeefUniform(1.0, 3.0), 2.7396772858361533);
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
      for (int i = 0; i < kDraws; ++i) mine.push_back(desk::deadbeefRand());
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
      const double value = desk::deadbeefUniform(r.min, r.max);
      ASSERT_GE(value, r.min);
      ASSERT_LT(value, r.max);
    }
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(desk::deadbeefUniform(2.0, 2.0), 2.0);
  for (int i = 0; i < 100; ++i) {
    const double value = desk::deadbeefUniform(10.0, 4.0);
    ASSERT_LE(value, 10.0);
    ASSERT_GT(value, 4.0 - 1e-6);
  }
}

TEST(Utf8, DecodesAndReplacesWithoutReadingPastTheEnd) {
  const struct {
    std::string_view bytes;
    std::u32string expected;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"aé€😀"},
      {"\x80x", U"\uFFFDx"},            // stray continuation byte
      {"\xF8x", U"\uFFFDx"},            // no such lead byte
      {"\xE2\x82", U"\uFFFD"},          // cut short by the end
      {"\xC3x", U"\uFFFDx"},            // continuation missing
      {"\xC0\xAF", U"\uFFFD"},          // overlong
      {"\xED\xA0\x80", U"\uFFFD"},      // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD"},  // beyond U+10FFFF
      {"\xEF\xBF\xBD", U"\uFFFD"},      // U+FFFD itself
  };
  for (const auto& c : cases) {
    std::string_view text = c.bytes;
    std::u32string decoded;
    while (!text.empty()) decoded += desk::takeCodePoint(text);
    EXPECT_EQ(decoded, c.expected);
  }
  EXPECT_TRUE(desk::decodeUtf8("\xEF\xBF\xBD").valid);
  EXPECT_FALSE(desk::decodeUtf8("\xC0\xAF").valid);
}

// Every code point survives encoding and decoding, with the length it took.
TEST(Utf8, EncodingRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 61)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string bytes;
    desk::appendUtf8(bytes, c);
    const desk::Utf8Character decoded = desk::decodeUtf8(bytes);
    ASSERT_TRUE(decoded.valid) << static_cast<uint32_t>(c);
    ASSERT_EQ(decoded.codePoint, c);
    ASSERT_EQ(decoded.length, bytes.size());
  }
}

}  // namespace
