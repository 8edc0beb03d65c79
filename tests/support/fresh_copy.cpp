// Runs the current test again in a fresh copy of the test program.
#include "support/fresh_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>

namespace {

constexpr char kMarker[] = "DESKHAND_TEST_FRESH_COPY";

std::string thisProgram() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

bool inFreshCopy() { return std::getenv(kMarker) != nullptr; }

std::string runTestInFreshCopy(DeskhandOptions options) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  options.binary = thisProgram();
  options.arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." +
                       test->name()};
  options.env.push_back({kMarker, "1"});
  DeskhandProcess copy(options);
  EXPECT_TRUE(copy.started());
  const std::optional<int> status = copy.waitExit(std::chrono::milliseconds(120000));
  copy.waitStdoutClosed();
  copy.waitStderrClosed();
  EXPECT_EQ(status, 0) << "the fresh copy's output:\n"
                       << copy.stdoutText() << "its standard error:\n"
                       << copy.stderrText();
  // Nothing of its own test may be missing: a filter that matched nothing passes too.
  EXPECT_NE(copy.stdoutText().find("[  PASSED  ] 1 test."), std::string::npos)
      << copy.stdoutText();
  return copy.stderrText();
}
