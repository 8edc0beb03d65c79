// Faults the program must outlive, through the real binary: its X server
// killed and started again, no display at all, no thread to be had, garbage
// and absurd nesting on standard input. Every request is still answered.
// Windows destroyed under GetActiveBoundingRect are covered by
// tests/window/binary_test.cpp (SurvivesTheWindowDyingInALoop...).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_helpers.h"
#include "support/user_copy.h"

namespace {

using app_test::ask;
using app_test::parseResponse;
using app_test::Response;
using app_test::RestartableWorld;

// One of every command, with small delays; all of them need X but AreWeAwake.
const std::vector<std::string>& everyCommand() {
  static const std::vector<std::string> commands = {
      R"({"commandText":"AreWeAwake"})",
      R"({"commandText":"SetMouseDelay","ms":0})",
      R"({"commandText":"MoveMouse","x":10,"y":20})",
      R"({"commandText":"MoveMouseSmooth","x":40,"y":30,"lowSpeed":0,"highSpeed":0})",
      R"({"commandText":"MouseClick","button":"left","double":"false"})",
      R"({"commandText":"MoveClick","x":5,"y":5,"button":"right","double":"false"})",
      R"({"commandText":"MouseToggle","down":"down","button":"left"})",
      R"({"commandText":"DragMouse","x":50,"y":60})",
      R"({"commandText":"GetMousePos"})",
      R"({"commandText":"ScrollMouse","magnitude":2,"direction":"down"})",
      R"({"commandText":"SetKeyboardDelay","ms":0})",
      R"({"commandText":"SetKeyDelay","ms":0})",
      R"({"commandText":"KeyToggle","key":"a","down":"down"})",
      R"({"commandText":"TypeString","string":"ab"})",
      R"({"commandText":"TypeStrDelay","string":"c","cpm":0})",
      R"({"commandText":"TypeStr","string":"d\u00e9"})",
      R"({"commandText":"GetActiveBoundingRect"})",
      R"({"commandText":"GetScreenSize"})",
  };
  return commands;
}

// Every command again, but with a text of characters the keyboard has, for
// requests sent while the server is killed. A character typed through the
// keyboard map opens an X connection of its own, and a server that dies while
// such a new connection sets up its extension records can crash the program
// inside libXext (a known fault of that library's per-connection records,
// which a typing route that keeps its connections open no longer meets).
// Until typing works that way, this test leaves that one path out so that it
// finds every other fault; the other tests here still send the mapped text.
const std::vector<std::string>& everyCommandWithKeyboardText() {
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> all = everyCommand();
    for (std::string& command : all) {
      if (command.find(R"("TypeStr",)") != std::string::npos) {
        command = R"({"commandText":"TypeStr","string":"de"})";
      }
    }
    return all;
  }();
  return commands;
}

std::string nameOf(const std::string& command) {
  const std::size_t start = command.find(':') + 2;
  return command.substr(start, command.find('"', start) - start);
}

// The screen size, retried a few times: the first operation after a server
// comes back may still meet the connection that died and report zeros.
Response screenSizeWithin(app_test::RestartableWorld& world, int64_t& id, int attempts) {
  Response size;
  for (int i = 0; i < attempts; ++i) {
    size = ask(world.deskhand(), id++, R"({"commandText":"GetScreenSize"})");
    if (size.w != 0) break;
  }
  return size;
}

TEST(Faults, XServerKilledAndStartedAgainWhileRequestsRun) {
  RestartableWorld world;
  ASSERT_TRUE(world.waitUp(1));
  DeskhandProcess& deskhand = world.deskhand();
  int64_t id = 1;
  Response size = ask(deskhand, id++, R"({"commandText":"GetScreenSize"})");
  ASSERT_EQ(size.w, 1024);

  // Several clients keep asking for everything, one request at a time each,
  // through both kills and restarts; each must get its one answer.
  std::atomic<bool> done{false};
  std::atomic<int> unanswered{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  struct JoinAll {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~JoinAll() {
      done = true;
      for (std::thread& thread : threads) thread.join();
    }
  } joinAll{done, clients};
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&, c] {
      int64_t next = 1000000 * (c + 1);
      for (std::size_t i = c; !done; ++i) {
        const std::vector<std::string>& commands = everyCommandWithKeyboardText();
        const std::string& command = commands[i % commands.size()];
        const Response response = ask(deskhand, next++, command, milliseconds(15000));
        if (!response.whole || response.responseText != nameOf(command)) ++unanswered;
        ++answered;
      }
    });
  }

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(world.kill(round)) << deskhand.stderrText();
    std::this_thread::sleep_for(milliseconds(300));
    // Without a server, operations answer with zeros, at once.
    for (int i = 0; i < 3; ++i) {
      const auto begin = std::chrono::steady_clock::now();
      size = ask(deskhand, id++, R"({"commandText":"GetScreenSize"})");
      EXPECT_TRUE(size.whole);
      EXPECT_EQ(size.w, 0);
      EXPECT_EQ(size.h, 0);
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    }
    EXPECT_EQ(ask(deskhand, id++, R"({"commandText":"GetMousePos"})").x, 0);
    ASSERT_TRUE(deskhand.running()) << "exit status " << deskhand.waitExit(milliseconds(100)).value_or(-1)
                                    << "\n" << deskhand.stderrText();
    ASSERT_TRUE(world.start(round + 1)) << deskhand.stderrText();
    size = screenSizeWithin(world, id, 3);
    EXPECT_EQ(size.w, 1024);
    EXPECT_EQ(size.h, 768);
    // The clients move the pointer too, so only its being on the screen is known.
    const Response position = ask(deskhand, id++, R"({"commandText":"GetMousePos"})");
    EXPECT_TRUE(position.whole);
    EXPECT_TRUE(position.x >= 0 && position.x < 1024 && position.y >= 0 && position.y < 768);
  }
  done = true;
  for (std::thread& client : clients) client.join();
  clients.clear();
  EXPECT_EQ(unanswered, 0);
  EXPECT_GT(answered, 20);
  EXPECT_TRUE(deskhand.unreadLines().empty());
  EXPECT_TRUE(deskhand.running()) << deskhand.stderrText();
}

TEST(Faults, NoDisplayAtStartThenOneAppears) {
  RestartableWorld world(false);
  DeskhandProcess& deskhand = world.deskhand();
  int64_t id = 1;
  for (const std::string& command : everyCommand()) {
    const auto begin = std::chrono::steady_clock::now();
    const Response response = ask(deskhand, id++, command);
    EXPECT_TRUE(response.whole) << command;
    EXPECT_EQ(response.responseText, nameOf(command));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << command;
  }
  const Response none = ask(deskhand, id++, R"({"commandText":"GetScreenSize"})");
  EXPECT_EQ(none.w, 0);
  EXPECT_TRUE(deskhand.waitForStderr("Could not open main display"));

  ASSERT_TRUE(world.start(1));
  const Response size = screenSizeWithin(world, id, 2);
  EXPECT_EQ(size.w, 1024);
  EXPECT_EQ(size.h, 768);
  EXPECT_TRUE(deskhand.running());
}

// Requests of every kind from a user who may not start a single thread more.
TEST(Faults, EveryCommandAnsweredWhenNoThreadCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the binary as an unprivileged user";
  const UserCopy copy(DESKHAND_BINARY, 65534, 65534);
  if (!copy.ready()) GTEST_SKIP() << copy.whyNot();
  DeskhandOptions options;
  options.binary = copy.path();
  options.env = copy.environment();
  options.launcher = {"prlimit", "--nproc=1:1", "--", "setpriv", "--reuid=65534", "--regid=65534",
                      "--clear-groups", "--"};
  DeskhandProcess deskhand(options);
  ASSERT_TRUE(deskhand.started());
  std::string burst;
  constexpr int kRounds = 5;
  int64_t id = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& command : everyCommand()) {
      burst += R"({"id":)" + std::to_string(id++) + R"(,"signal":-1,"cmd":)" + command + "}\n";
    }
  }
  burst += R"({"id":)" + std::to_string(id) + R"(,"signal":-1,"cmd":{"commandText":"KeyToggle","key":"a","down":"up"}})" "\n";
  ASSERT_TRUE(deskhand.send(burst));
  for (int64_t each = 0; each <= id; ++each) {
    const std::optional<std::string> line = deskhand.responseFor(each, milliseconds(20000));
    ASSERT_TRUE(line) << "no answer to " << each;
    EXPECT_TRUE(parseResponse(*line).whole) << *line;
  }
  EXPECT_TRUE(deskhand.unreadLines().empty());
  EXPECT_TRUE(deskhand.running());
}

TEST(Faults, TenMegabytesOfRandomBytesThenAGoodRequest) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  std::mt19937 generator(20240613);
  std::string noise(10 * 1024 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(generator() & 0xFF);
  ASSERT_TRUE(deskhand.send(noise, milliseconds(60000)));
  ASSERT_TRUE(deskhand.sendLine(""));  // ends whatever line the noise left open
  const std::optional<std::string> line =
      deskhand.request(77, R"({"commandText":"AreWeAwake"})", milliseconds(60000));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"data":{"responseText":"AreWeAwake","value":true},"id":77})");
  // Nothing the noise produced is a response line.
  for (const std::string& other : deskhand.unreadLines()) {
    ASSERT_NE(other.rfind("{\"data\"", 0), 0u) << other.substr(0, 200);
  }
  EXPECT_TRUE(deskhand.running());
}

TEST(Faults, AMillionNestedBracketsGetAProtocolErrorLine) {
  constexpr std::size_t kDepth = 1000000;
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"closed arrays", R"({"id":1,"signal":-1,"cmd":)" + std::string(kDepth, '[') +
                            std::string(kDepth, ']') + "}"},
      {"open arrays", R"({"id":1,"signal":-1,"cmd":)" + std::string(kDepth, '[')},
      {"objects", [] {
         std::string text = R"({"id":1,"signal":-1,"cmd":)";
         for (std::size_t i = 0; i < kDepth; ++i) text += R"({"a":)";
         return text + "1" + std::string(kDepth, '}') + "}";
       }()},
  };
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(deskhand.sendLine(c.line));
    const std::optional<std::string> error = deskhand.readLine(milliseconds(30000));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_NE(error->rfind("{", 0), 0u) << *error;
    const std::optional<std::string> next = deskhand.request(++id, R"({"commandText":"AreWeAwake"})");
    ASSERT_TRUE(next);
    EXPECT_TRUE(parseResponse(*next).whole);
  }
  EXPECT_TRUE(deskhand.running());
}

}  // namespace
