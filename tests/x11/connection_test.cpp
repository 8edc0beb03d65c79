// The shared display connection: opened once, ":0.0" before DISPLAY, and
// tried again after every failure.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_session.h"
#include "desktop/capabilities.h"
#include "support/fresh_copy.h"
#include "support/x_server.h"
#include "x11/connection.h"

namespace {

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

// Many tasks asking for the input connection at the same moment get the same
// one, and exactly one connection is opened.
TEST(FreshProcessTest, SharedConnectionOpensOnceUnderARace) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(), "");
    return;
  }
  testSession();
  desk::x11::InputConnection connection;
  const int before = openSockets();
  constexpr int kThreads = 32;
  std::vector<Display*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&got, &connection, i] { got[i] = connection.display(); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(got[0], nullptr);
  for (Display* display : got) EXPECT_EQ(display, got[0]);
  EXPECT_EQ(openSockets(), before + 1);
  EXPECT_EQ(connection.display(), got[0]);
  connection.close();
}

// A copy of this test in a world with only the servers asked for and DISPLAY
// naming `display`.
DeskhandOptions isolatedWith(const std::vector<DisplaySpec>& servers, const char* display) {
  return {.env = {{"DISPLAY", display}}, .launcher = isolatedLauncher(servers)};
}

// The input connection's name and screen width.
void expectMainDisplay(desk::x11::InputConnection& connection, const char* name, int width) {
  Display* display = connection.display();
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
  testSession();
  desk::x11::InputConnection connection;
  expectMainDisplay(connection, ":0.0", 1024);
  connection.close();
}

TEST(FreshProcessTest, FallsBackToDISPLAYWithoutDisplayZero) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy(isolatedWith({{7, "640x480x24"}}, ":7")), "");
    return;
  }
  testSession();
  desk::x11::InputConnection connection;
  expectMainDisplay(connection, ":7", 640);
  connection.close();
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
  testSession();
  desk::x11::InputConnection connection;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connection.display(), nullptr);
  XServer later(7, "800x600x24");
  ASSERT_TRUE(later.ready());
  expectMainDisplay(connection, ":7", 800);
  connection.close();  // while its server still runs
}

}  // namespace
