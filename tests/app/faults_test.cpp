// Faults the program must outlive, through the real binary: its X server
// killed and started again, no display at all, no thread to be had, garbage
// and absurd nesting on standard input. Every request is still answered.
// Windows destroyed under GetActiveBoundingRect are covered by
// tests/window/binary_test.cpp (SurvivesTheWindowDyingInALoop...).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_helpers.h"
#include "app/commands.h"
#include "support/user_copy.h"

namespace {

using app_test::ask;
using app_test::parseResponse;
using app_test::Response;
using app_test::RestartableWorld;

std::string nameOf(const std::string& command) {
  const std::size_t start = command.find(':') + 2;
  return command.substr(start, command.find('"', start) - start);
}

// The documented example of every command (docs/protocol.md, the first
// request line naming it), with its pauses made short: a repeated member's last
// value is the one read.
std::map<std::string, std::string> documentedExamples() {
  std::map<std::string, std::string> examples;
  std::ifstream doc(std::string(DESKHAND_SOURCE_DIR) + "/docs/protocol.md");
  for (std::string line; std::getline(doc, line);) {
    const std::size_t cmd = line.find(R"("cmd":{)");
    if (!line.starts_with("\u2192 ") || cmd == std::string::npos) continue;
    std::string command = line.substr(cmd + 6, line.size() - cmd - 7);
    auto decoded = desk::decodeJson(command);
    if (!std::holds_alternative<desk::JsonDocument>(decoded)) continue;
    const desk::JsonValue& value = std::get<desk::JsonDocument>(decoded).root();
    command.pop_back();
    for (const char* pause : {"ms", "cpm", "lowSpeed", "highSpeed"}) {
      if (desk::memberOf(&value, pause) != nullptr) command += ",\"" + std::string(pause) + "\":0";
    }
    examples.emplace(textOf(desk::memberOf(&value, "commandText")), command + "}");
  }
  return examples;
}

// One request of every command of the table, in its order; all of them need X
// but AreWeAwake.
const std::vector<std::string>& everyCommand() {
  static const std::vector<std::string> commands = [] {
    const std::map<std::string, std::string> examples = documentedExamples();
    std::vector<std::string> all;
    for (const std::string_view name : desk::commandNames()) {
      const auto example = examples.find(std::string(name));
      if (example != examples.end()) all.push_back(example->second);
    }
    return all;
  }();
  return commands;
}

// Every command of the table has its example in the reference, so none is left
// out of the tests below.
TEST(Faults, EveryCommandIsDocumentedWithAnExample) {
  EXPECT_EQ(everyCommand().size(), desk::commandNames().size());
  for (std::size_t i = 0; i < everyCommand().size(); ++i) {
    EXPECT_EQ(nameOf(everyCommand()[i]), desk::commandNames()[i]);
  }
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
        const std::vector<std::string>& commands = everyCommand();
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
  // A user with no other process: the limit of one process is then the program's alone.
  const uid_t user = idleUserId();
  const UserCopy copy(DESKHAND_BINARY, user, user);
  if (!copy.ready()) GTEST_SKIP() << copy.whyNot();
  DeskhandOptions options;
  options.binary = copy.path();
  options.env = copy.environment();
  const std::string name = std::to_string(user);
  options.launcher = {"prlimit", "--nproc=1:1", "--", "setpriv", "--reuid=" + name, "--regid=" + name,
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
