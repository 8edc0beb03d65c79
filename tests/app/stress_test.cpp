// Thousands of random requests with valid envelopes through the real binary,
// and the resources the process holds after many operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/test_session.h"
#include "../../fuzz/request_path_check.h"
#include "app/app_helpers.h"
#include "desktop/capabilities.h"
#include "x11/connection.h"

namespace {

using app_test::parseResponse;

// Every command of the table, and one name that is none.
const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> list(desk::commandNames().begin(), desk::commandNames().end());
    list.emplace_back("NoSuchCommand");
    return list;
  }();
  return all;
}
const char* const kMembers[] = {"x", "y", "ms", "button", "double", "down", "key", "string",
                                "magnitude", "direction", "lowSpeed", "highSpeed", "cpm", "value"};

class RandomRequests {
 public:
  explicit RandomRequests(uint32_t seed) : random_(seed) {}

  std::string command() {
    const std::string name = names()[pick(names().size())];
    std::string json = R"({"commandText":")" + name + "\"";
    for (const char* member : kMembers) {
      if (pick(3) == 0) json += ",\"" + std::string(member) + "\":" + value();
    }
    // Delays stay small whatever the random members said: the last of a
    // repeated member is the one read.
    if (name == "SetMouseDelay" || name == "SetKeyDelay" || name == "SetKeyboardDelay") {
      json += ",\"ms\":" + std::to_string(pick(6));
    }
    if (name == "TypeStrDelay") json += R"(,"cpm":0)";
    if (name == "MoveMouseSmooth") json += R"(,"lowSpeed":0,"highSpeed":0)";
    if (name == "ScrollMouse") json += ",\"magnitude\":" + std::to_string(static_cast<int>(pick(21)) - 10);
    if (name == "MouseClick" || name == "MoveClick") json += R"(,"double":"false")";
    if (name.rfind("Type", 0) == 0) json += ",\"string\":" + text(24);
    return json + "}";
  }

 private:
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

  std::string text(std::size_t maxLength) {
    static const char* const pieces[] = {"a", "Z", " ", "\\n", "\\t", "\\\"", "\\\\", "\\u0000",
                                         "\\u00e9", "\\u20ac", "\\ud83d\\ude00", "\\udc00", "~", "{"};
    std::string out = "\"";
    const std::size_t length = pick(maxLength + 1);
    for (std::size_t i = 0; i < length; ++i) {
      // Characters the keyboard lacks are slow to type: one in eight texts has one.
      const std::size_t limit = pick(8) == 0 ? std::size(pieces) : 7;
      out += pieces[pick(limit)];
    }
    return out + "\"";
  }

  std::string value() {
    switch (pick(8)) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return std::to_string(static_cast<int64_t>(random_()) - (int64_t{1} << 31));
      case 3: {
        static const char* const extremes[] = {"1e308", "-1e308", "9223372036854775807", "-9223372036854775808",
                                               "18446744073709551616", "-0", "0.5", "-2147483649"};
        return extremes[pick(std::size(extremes))];
      }
      case 4: return text(12);
      case 5: return "[1,\"a\",{}]";
      case 6: return "{\"nested\":{\"x\":1}}";
      default: return std::to_string(pick(2000));
    }
  }

  std::mt19937 random_;
};

TEST(Stress, ThousandsOfRandomRequestsAreEachAnsweredOnce) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  RandomRequests requests(1234);
  constexpr int kRequests = 2000;
  std::string burst;
  for (int id = 0; id < kRequests; ++id) {
    burst += R"({"id":)" + std::to_string(id) + R"(,"signal":-1,"cmd":)" + requests.command() + "}\n";
    if (id % 100 == 99) {
      ASSERT_TRUE(deskhand.send(burst));
      burst.clear();
    }
  }
  ASSERT_TRUE(deskhand.send(burst));
  std::map<int64_t, int> answers;
  for (int count = 0; count < kRequests; ++count) {
    const std::optional<std::string> line = deskhand.readLine(milliseconds(30000));
    ASSERT_TRUE(line) << "after " << count << " lines";
    const app_test::Response response = parseResponse(*line);
    ASSERT_TRUE(response.whole) << *line;
    ++answers[response.id];
  }
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [id, times] : answers) EXPECT_EQ(times, 1) << id;
  const std::optional<std::string> last = deskhand.request(kRequests, R"({"commandText":"AreWeAwake"})");
  ASSERT_TRUE(last);
  EXPECT_TRUE(deskhand.running());
  EXPECT_TRUE(deskhand.unreadLines().empty());
}

// The process's open descriptors, its X connections among them, and its
// resident memory in kB.
struct Footprint {
  int descriptors = 0;
  int sockets = 0;
  long rssKb = 0;
};

Footprint footprintOf(pid_t pid) {
  Footprint footprint;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    ++footprint.descriptors;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("socket:", 0) == 0) ++footprint.sockets;
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) footprint.rssKb = std::stol(line.substr(6));
  }
  return footprint;
}

TEST(Stress, TenThousandOperationsHoldNoMoreThanTheFirst) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  const std::vector<std::string> commands = {
      R"({"commandText":"AreWeAwake"})",
      R"({"commandText":"MoveMouse","x":120,"y":130})",
      R"({"commandText":"GetMousePos"})",
      R"({"commandText":"GetScreenSize"})",
      R"({"commandText":"KeyToggle","key":"shift","down":"down"})",
      R"({"commandText":"KeyToggle","key":"shift","down":"up"})",
      R"({"commandText":"GetActiveBoundingRect"})",
      R"({"commandText":"TypeStr","string":"ab"})",
  };
  int64_t id = 0;
  auto runRound = [&](int operations) {
    std::string burst;
    const int64_t first = id;
    for (int i = 0; i < operations; ++i, ++id) {
      const std::string& command = id % 500 == 499 ? std::string(R"({"commandText":"TypeStr","string":"\u00e9"})")
                                                   : commands[id % commands.size()];
      burst += R"({"id":)" + std::to_string(id) + R"(,"signal":-1,"cmd":)" + command + "}\n";
      // Batches small enough that the workers keep up without piling threads.
      if (i % 50 == 49) {
        ASSERT_TRUE(deskhand.send(burst));
        burst.clear();
        for (int64_t each = id - 49; each <= id; ++each) {
          ASSERT_TRUE(deskhand.responseFor(each, milliseconds(30000))) << each;
        }
      }
    }
    ASSERT_TRUE(deskhand.send(burst));
    for (int64_t each = first + operations - operations % 50; each < id; ++each) {
      ASSERT_TRUE(deskhand.responseFor(each, milliseconds(30000))) << each;
    }
  };
  runRound(500);
  // Idle workers linger a few seconds; let the pool settle before each count.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const Footprint before = footprintOf(deskhand.pid());
  runRound(10000);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const Footprint after = footprintOf(deskhand.pid());
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.sockets, before.sockets);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer runtimes hold freed memory back on purpose (quarantine, shadow
  // of thread stacks), so only a plain build can tell growth from a leak.
  EXPECT_LE(after.rssKb - before.rssKb, 8 * 1024) << before.rssKb << " kB -> " << after.rssKb << " kB";
#endif
  EXPECT_TRUE(deskhand.running());
}

// The regression corpus through the whole request path, in this process, with
// the X server of the test world.
TEST(RequestPathCorpus, EveryEntryKeepsTheInvariants) {
  testSession();
  const std::filesystem::path corpus = std::filesystem::path(DESKHAND_SOURCE_DIR) / "tests/app/corpus";
  int replayed = 0;
  ::testing::internal::CaptureStderr();
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    request_path::checkRequestPath(testSession(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_GE(replayed, 29);
  // The keycodes the corpus placed go back, as at the program's stop.
  testSession().input().finish();
}

}  // namespace
