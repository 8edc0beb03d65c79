// The window rectangle lookup, with the tests playing window manager so that
// every figure is known exactly.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/test_session.h"

#include <algorithm>
#include <functional>

#include "x11/window_fixture.h"

namespace {

using window_test::FakeWm;
using window_test::FakeWmTest;
using window_test::hex;
using window_test::plainDisplay;

constexpr long kPid = 4242;

// The scene's outcome: the pid to look up and a text the log line must hold
// ("" for no log line at all).
struct Scene {
  int32_t pid = kPid;
  std::string log;
};

struct BoundsCase {
  const char* name;
  std::function<Scene(FakeWm&)> build;
  desk::Rect expected;
};

// An 800x600 client at (110, 140) on the root, reparented into a frame.
Window workedExampleClient(FakeWm& wm) {
  const Window client = wm.createFramed(100, 100, 820, 650, 10, 40, 800, 600);
  wm.setPid(client, kPid);
  wm.setClientList({client});
  wm.setActive(client);
  return client;
}

const BoundsCase kCases[] = {
    {"worked example: reparented, with extents",
     [](FakeWm& wm) {
       wm.setExtents(workedExampleClient(wm), {10, 10, 40, 10});
       return Scene{};
     },
     {100, 100, 820, 650}},
    {"no frame extents",
     [](FakeWm& wm) {
       workedExampleClient(wm);
       return Scene{};
     },
     {110, 140, 800, 600}},
    {"frame extents with 3 items add nothing",
     [](FakeWm& wm) {
       wm.setExtents(workedExampleClient(wm), {10, 10, 40});
       return Scene{};
     },
     {110, 140, 800, 600}},
    {"direct child of the root",
     [](FakeWm& wm) {
       wm.setExtents(wm.createListedActive(50, 60, 300, 200, kPid), {5, 5, 20, 5});
       return Scene{};
     },
     {45, 40, 310, 225}},
    {"negative position",
     [](FakeWm& wm) {
       wm.setExtents(wm.createListedActive(-30, -45, 200, 100, kPid), {4, 4, 10, 4});
       return Scene{};
     },
     {-34, -55, 208, 114}},
    {"extents that overflow 32 bits wrap",
     [](FakeWm& wm) {
       wm.setExtents(wm.createListedActive(0, 0, 100, 100, kPid), {2147483647, 2147483647, 0, 0});
       return Scene{};
     },
     {-2147483647, 0, 98, 100}},
    {"two windows of one process: the first listed wins",
     [](FakeWm& wm) {
       const Window first = wm.create(10, 20, 200, 100);
       const Window second = wm.create(300, 400, 500, 600);
       wm.setPid(first, kPid);
       wm.setPid(second, kPid);
       wm.setClientList({first, second});
       wm.setActive(second);
       return Scene{};
     },
     {10, 20, 200, 100}},
    {"a listed window without a pid ahead of the match",
     [](FakeWm& wm) {
       const Window bare = wm.create(0, 0, 50, 50);
       const Window target = wm.create(10, 20, 200, 100);
       wm.setPid(target, kPid);
       wm.setClientList({bare, target});
       wm.setActive(target);
       return Scene{kPid, "property _NET_WM_PID missing on window " + hex(bare)};
     },
     {}},
    {"a listed window whose pid has format 16",
     [](FakeWm& wm) {
       const Window odd = wm.create(0, 0, 50, 50);
       wm.setPid(odd, 12, 16);
       const Window target = wm.create(10, 20, 200, 100);
       wm.setPid(target, kPid);
       wm.setClientList({odd, target});
       wm.setActive(target);
       return Scene{kPid, "property _NET_WM_PID on window " + hex(odd) + " has format 16, not 32"};
     },
     {}},
    {"a listed window that no longer exists",
     [](FakeWm& wm) {
       const Window gone = XCreateSimpleWindow(wm.display(), wm.root(), 0, 0, 5, 5, 0, 0, 0);
       XDestroyWindow(wm.display(), gone);
       const Window target = wm.create(10, 20, 200, 100);
       wm.setPid(target, kPid);
       wm.setClientList({gone, target});
       wm.setActive(target);
       return Scene{kPid, "failed to get property _NET_WM_PID on window " + hex(gone) +
                              ": BadWindow"};
     },
     {}},
    {"no client list",
     [](FakeWm& wm) {
       const Window target = wm.create(10, 20, 200, 100);
       wm.setPid(target, kPid);
       wm.setActive(target);
       return Scene{kPid, "property _NET_CLIENT_LIST missing on window " + hex(wm.root()) +
                              " (the root)"};
     },
     {}},
    {"no listed window has the pid",
     [](FakeWm& wm) {
       workedExampleClient(wm);
       return Scene{kPid + 1, "failed to find a window with a matching pid."};
     },
     {}},
    {"a pid of 4294967295 is -1 and matches nothing",
     [](FakeWm& wm) {
       wm.createListedActive(10, 20, 200, 100, 4294967295L);
       return Scene{-1, "failed to find a window with a matching pid."};
     },
     {}},
    {"the active window has no pid: nothing is measured",
     [](FakeWm& wm) {
       const Window target = wm.create(10, 20, 200, 100);
       wm.setPid(target, kPid);
       const Window bare_active = wm.create(0, 0, 50, 50);
       wm.setClientList({target});
       wm.setActive(bare_active);
       return Scene{};
     },
     {}},
};

using BoundsTest = FakeWmTest;

TEST_F(BoundsTest, RectangleOfTheProcessWindow) {
  for (const BoundsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene scene = c.build(wm);
    wm.sync();
    ::testing::internal::CaptureStderr();
    const desk::Rect got = desk::windowBounds(testSession(), scene.pid);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.w, c.expected.w);
    EXPECT_EQ(got.h, c.expected.h);
    if (scene.log.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("GetXid from Pid errors is:  " + scene.log + "\n"), std::string::npos)
          << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    wm.reset();
  }
}

TEST_F(BoundsTest, ActiveWindowWithPidThenBoundsOfIt) {
  const Window client = workedExampleClient(wm);
  wm.setExtents(client, {10, 10, 40, 10});
  wm.sync();
  const int32_t pid = testSession().windows().activeProcessId();
  ASSERT_EQ(pid, kPid);
  const desk::Rect got = desk::windowBounds(testSession(), pid);
  EXPECT_EQ(got.x, 100);
  EXPECT_EQ(got.y, 100);
  EXPECT_EQ(got.w, 820);
  EXPECT_EQ(got.h, 650);
}

TEST(BoundsWithoutDisplay, NoDisplayGivesZerosAndLogsTheConnectionError) {
  const std::string saved = plainDisplay();
  setenv("DISPLAY", ":4095", 1);
  ::testing::internal::CaptureStderr();
  const desk::Rect got = desk::windowBounds(testSession(), 1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(got.x | got.y | got.w | got.h, 0);
  EXPECT_NE(log.find("GetXid from Pid errors is:  cannot connect to display \":4095\""),
            std::string::npos);
}

}  // namespace
