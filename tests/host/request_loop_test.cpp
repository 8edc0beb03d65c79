// The request loop end to end, against the built binary over pipes. None of
// these requests touches the display.
#include "host/request_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/deskhand_process.h"
#include "support/user_copy.h"

extern char** environ;

namespace {

constexpr std::string_view kAwake = R"({"commandText":"AreWeAwake"})";
const std::string kAwakeData = R"({"data":{"responseText":"AreWeAwake","value":true},)";

class RequestLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(deskhand.started()); }

  // Sends a marker request and returns every line written before its response,
  // which the loop has then certainly finished reading.
  std::vector<std::string> linesBeforeMarker() {
    EXPECT_TRUE(deskhand.sendRequest(424242, kAwake));
    std::vector<std::string> lines;
    while (auto line = deskhand.readLine()) {
      if (*line == kAwakeData + "\"id\":424242}") return lines;
      lines.push_back(*line);
    }
    ADD_FAILURE() << "no response to the marker request";
    return lines;
  }

  DeskhandProcess deskhand;
};

TEST_F(RequestLoop, ExactResponseLine) {
  ASSERT_TRUE(deskhand.sendLine(R"({"id":7,"signal":-1,"cmd":{"commandText":"AreWeAwake"}})"));
  ASSERT_TRUE(deskhand.responseFor(7).has_value());
  EXPECT_EQ(deskhand.stdoutText(), "{\"data\":{\"responseText\":\"AreWeAwake\",\"value\":true},\"id\":7}\n");
}

TEST_F(RequestLoop, BadLinesGetOneProtocolErrorLineEach) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"   \t", "unexpected end of JSON input"},
      {R"({"id":1,"signal":-1} {"id":2,"signal":-1})", "invalid character '{' after top-level value"},
      {R"({"signal":1})", "type assertion to float64 failed"},
      {R"({"id":"7","signal":-1})", "type assertion to float64 failed"},
      {R"({"id":7})", "type assertion to float64 failed"},
      {R"({"id":7,"signal":null})", "type assertion to float64 failed"},
      {"[1]", "type assertion to float64 failed"},
      {"42", "type assertion to float64 failed"},
      {"null", "type assertion to float64 failed"},
      {R"({"id":1,"signal":-1,"cmd":{"x":1e400}})", "number 1e400 is out of range"},
      {R"({"id":1,"signal":0})", ""},
      {R"({"id":1,"signal":2})", ""},
  };
  std::vector<std::string> expected;
  for (const auto& [line, error] : cases) {
    ASSERT_TRUE(deskhand.sendLine(line));
    if (!error.empty()) expected.push_back(error);
  }
  EXPECT_EQ(linesBeforeMarker(), expected);
  EXPECT_TRUE(deskhand.running());  // {"signal":1} without an id did not stop it
}

TEST_F(RequestLoop, EchoesTruncatedIds) {
  const std::pair<std::string, std::string> cases[] = {
      {"7.9", "7"}, {"-2.5", "-2"}, {"1e19", "-9223372036854775808"}, {"9007199254740993", "9007199254740992"},
  };
  for (const auto& [id, echoed] : cases) {
    ASSERT_TRUE(deskhand.sendLine(R"({"id":)" + id + R"(,"signal":-1.9,"cmd":{"commandText":"AreWeAwake"}})"));
    std::optional<std::string> line = deskhand.readLine();
    ASSERT_TRUE(line.has_value()) << id;
    EXPECT_EQ(*line, kAwakeData + "\"id\":" + echoed + "}");
  }
}

TEST_F(RequestLoop, AnswersMissingOrUnknownCommandsWithEmptyData) {
  ASSERT_TRUE(deskhand.sendLine(R"({"id":1,"signal":-1})"));
  EXPECT_EQ(deskhand.responseFor(1), R"({"data":{},"id":1})");
  EXPECT_EQ(deskhand.request(3, R"({"commandText":"Nope"})"), R"({"data":{},"id":3})");
  EXPECT_EQ(deskhand.request(4, "[1,2]"), R"({"data":{},"id":4})");
}

TEST_F(RequestLoop, CrLfLinesWorkLikeLineFeedLines) {
  ASSERT_TRUE(deskhand.send("{\"id\":5,\"signal\":-1,\"cmd\":{\"commandText\":\"AreWeAwake\"}}\r\n\r\n"));
  // The response comes from a task and the error from the loop: either may be first.
  EXPECT_EQ(deskhand.responseFor(5), kAwakeData + "\"id\":5}");
  EXPECT_EQ(deskhand.readLine(), "unexpected end of JSON input");
}

TEST_F(RequestLoop, ReadsAVeryLongLineWhole) {
  std::string line = R"({"id":8,"signal":-1,"cmd":{"commandText":"AreWeAwake","pad":")";
  line += std::string(100'000 - line.size() - 3, 'p');
  line += "\"}}";
  ASSERT_EQ(line.size(), 100'000u);
  ASSERT_TRUE(deskhand.sendLine(line));
  EXPECT_EQ(deskhand.readLine(), kAwakeData + "\"id\":8}");
}

TEST_F(RequestLoop, TwoHundredConcurrentRequestsGiveTwoHundredWholeLines) {
  std::string burst;
  for (int id = 0; id < 200; ++id) {
    burst += R"({"id":)" + std::to_string(id) + R"(,"signal":-1,"cmd":{"commandText":"AreWeAwake"}})" + "\n";
  }
  ASSERT_TRUE(deskhand.send(burst));
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::optional<std::string> line = deskhand.readLine();
    ASSERT_TRUE(line.has_value()) << "after " << i << " lines";
    ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(desk::decodeJson(*line))) << *line;
    EXPECT_EQ(line->rfind(kAwakeData, 0), 0u) << *line;
    seen.insert(*line);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A request that holds its task for a minute without touching the display.
constexpr std::string_view kHoldAMinute = R"({"commandText":"TypeStrDelay","string":"","cpm":60})";

TEST(RequestLoopEnd, StopOrEndOfInputEndsTheProcessAtOnceWithoutResponses) {
  for (const bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "stop request" : "end of input");
    DeskhandProcess deskhand;
    ASSERT_TRUE(deskhand.started());
    // The long request is running when the end comes and is abandoned.
    ASSERT_TRUE(deskhand.sendRequest(1, kHoldAMinute));
    if (byStop) {
      ASSERT_TRUE(deskhand.sendLine(R"({"id":2,"signal":1.5,"cmd":{"commandText":"AreWeAwake"}})"));
      deskhand.sendLine(R"({"id":3,"signal":-1,"cmd":{"commandText":"AreWeAwake"}})");
    } else {
      deskhand.closeStdin();
    }
    EXPECT_EQ(deskhand.waitExit(std::chrono::milliseconds(20000)), 0);
    EXPECT_EQ(deskhand.stdoutText(), "");
  }
}

TEST_F(RequestLoop, FinalLineWithoutLineFeedIsDiscarded) {
  ASSERT_TRUE(deskhand.send(R"({"id":1,"signal":-1,"cmd":{"commandText":"AreWeAwake"}})"));
  deskhand.closeStdin();
  EXPECT_EQ(deskhand.waitExit(), 0);
  EXPECT_TRUE(deskhand.waitStdoutClosed());
  EXPECT_EQ(deskhand.stdoutText(), "");
}

// Runs the binary with `input` as its standard input and a pipe as its standard
// output, for the cases the usual driver cannot set up. Returns the exit status
// (128 + signal when a signal ended it) and, if `output` is given, what it wrote.
int runWithInput(int input, std::string* output, bool closeOutput) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  // A pipe without a reader from the start: the first write breaks it.
  if (closeOutput) close(pipeFds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    if (!closeOutput) close(pipeFds[0]);
    close(pipeFds[1]);
    signal(SIGPIPE, SIG_DFL);
    execl(DESKHAND_BINARY, DESKHAND_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  if (!closeOutput) {
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      if (output) output->append(buffer, static_cast<std::size_t>(count));
    }
    close(pipeFds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(RequestLoopReadErrors, ReportsThemAndGivesUpOnADeadInput) {
  // Reading a directory fails the same way every time.
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  std::string output;
  EXPECT_EQ(runWithInput(directory, &output, false), 0);
  close(directory);
  const std::string line = "read /dev/stdin: is a directory\n";
  ASSERT_GE(output.size(), line.size());
  EXPECT_EQ(output.substr(0, line.size()), line);
  EXPECT_EQ(output.size() % line.size(), 0u);
  EXPECT_LE(output.size() / line.size(), 1000u);
}

TEST(RequestLoopBrokenPipe, WritingToAClosedOutputEndsTheProcess) {
  int inputPipe[2];
  ASSERT_EQ(pipe(inputPipe), 0);
  const std::string request = R"({"id":1,"signal":-1,"cmd":{"commandText":"AreWeAwake"}})" "\n";
  ASSERT_EQ(write(inputPipe[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // Input stays open so only the broken pipe can end it.
  const int status = runWithInput(inputPipe[0], nullptr, true);
  close(inputPipe[0]);
  close(inputPipe[1]);
  EXPECT_EQ(status, 128 + SIGPIPE);
}

TEST(RequestLoopThreadLimit, ServesEveryRequestWhenNoThreadCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the binary as an unprivileged user";
  // A user with no other process: the limit of one process is then the program's alone.
  const uid_t user = idleUserId();
  const UserCopy copy(DESKHAND_BINARY, user, user);
  if (!copy.ready()) GTEST_SKIP() << copy.whyNot();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const EnvSetting& setting : copy.environment()) {
    std::erase_if(environment, [&](const std::string& entry) {
      return entry.starts_with(setting.name + "=");
    });
    environment.push_back(setting.name + "=" + setting.value.value_or(""));
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = copy.path();
  char* const argv[] = {program.data(), nullptr};
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    // A limit of one process: no thread can start, so every request has to
    // be served some other way.
    const rlimit one{1, 1};
    if (setgid(user) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0 || setuid(user) != 0) {
      _exit(126);
    }
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  constexpr int kRequests = 300;
  std::string burst;
  for (int id = 0; id < kRequests; ++id) {
    burst += R"({"id":)" + std::to_string(id) + R"(,"signal":-1,"cmd":{"commandText":"AreWeAwake"}})" "\n";
  }
  ASSERT_EQ(write(input[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  std::string text;
  char buffer[4096];
  while (std::count(text.begin(), text.end(), '\n') < kRequests) {
    const ssize_t count = read(output[0], buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(input[1]);
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kRequests);
}

}  // namespace
