// The X11 window queries: the active window's process id, and the process
// lookup and measuring without a display, against a server where the tests
// play window manager.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "support/test_session.h"
#include "x11/window_queries.h"

#include <functional>
#include <optional>

#include "x11/window_fixture.h"

namespace {

using window_test::FakeWm;
using ActiveWindowTest = window_test::FakeWmTest;

// A new window made active, with `pid` as its _NET_WM_PID in `format` bits
// (none without a pid).
Window activeWindow(FakeWm& wm, std::optional<long> pid, int format = 32) {
  const Window window = wm.create(10, 10, 100, 100);
  if (pid) wm.setPid(window, *pid, format);
  wm.setActive(window);
  return window;
}

// A new window with `pid` that has the input focus.
Window focusedWindow(FakeWm& wm, long pid) {
  const Window window = wm.create(10, 10, 100, 100);
  wm.setPid(window, pid);
  wm.sync();
  XSetInputFocus(wm.display(), window, RevertToPointerRoot, CurrentTime);
  return window;
}

struct PidCase {
  const char* name;
  std::function<Window(FakeWm&)> scene;
  int32_t pid;
};

const PidCase kPidCases[] = {
    {"active window with a pid", [](FakeWm& wm) { return activeWindow(wm, 4242); }, 4242},
    {"pid 4294967295 is read as -1", [](FakeWm& wm) { return activeWindow(wm, 4294967295L); },
     -1},
    {"only the low 32 bits count", [](FakeWm& wm) { return activeWindow(wm, 0x100000007L); }, 7},
    {"active window without a pid", [](FakeWm& wm) { return activeWindow(wm, std::nullopt); }, 0},
    {"an 8-bit pid counts as missing", [](FakeWm& wm) { return activeWindow(wm, 42, 8); }, 0},
    {"no active window: the focus window is used",
     [](FakeWm& wm) { return focusedWindow(wm, 515); }, 515},
    {"active window 0: the focus window is used",
     [](FakeWm& wm) {
       wm.setActive(0);
       return focusedWindow(wm, 516);
     },
     516},
    {"no active window and the focus is PointerRoot",
     [](FakeWm& wm) {
       wm.setPid(wm.create(10, 10, 100, 100), 99);
       XSetInputFocus(wm.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
       return Window{PointerRoot};
     },
     0},
    {"the active window is already destroyed",
     [](FakeWm& wm) {
       const Window window = XCreateSimpleWindow(wm.display(), wm.root(), 0, 0, 10, 10, 0, 0, 0);
       wm.setPid(window, 77);
       wm.setActive(window);
       XDestroyWindow(wm.display(), window);
       return window;
     },
     0},
};

TEST_F(ActiveWindowTest, ProcessIdOfTheActiveWindow) {
  for (const PidCase& c : kPidCases) {
    SCOPED_TRACE(c.name);
    c.scene(wm);
    wm.sync();
    EXPECT_EQ(desk::x11::WindowQueries().activeProcessId(), c.pid);
    EXPECT_EQ(testSession().windows().activeProcessId(), c.pid);
    wm.reset();
  }
}

// Whether the active window carries a process id decides whether any window
// is measured at all.
TEST_F(ActiveWindowTest, WindowsAreMeasuredOnlyWhileTheActiveWindowHasAPid) {
  const Window with = wm.create(10, 20, 30, 40);
  wm.setPid(with, 1);
  const Window without = wm.create(50, 60, 70, 80);
  wm.setActive(with);
  wm.sync();
  const desk::Rect measured = desk::x11::WindowQueries().windowRect(static_cast<uint32_t>(without));
  EXPECT_EQ(measured.x, 50);
  EXPECT_EQ(measured.y, 60);
  EXPECT_EQ(measured.w, 70);
  EXPECT_EQ(measured.h, 80);
  wm.setActive(without);
  wm.sync();
  const desk::Rect none = desk::x11::WindowQueries().windowRect(static_cast<uint32_t>(with));
  EXPECT_EQ(none.x | none.y | none.w | none.h, 0);
}

TEST(WindowWithoutDisplay, NoDisplayGivesZerosAndTheConnectionError) {
  const std::string saved = window_test::plainDisplay();
  setenv("DISPLAY", ":4095", 1);
  desk::x11::WindowQueries queries;
  EXPECT_EQ(queries.activeProcessId(), 0);
  const desk::x11::WindowQueries::Search found = queries.findWindowOfProcess(1);
  const desk::Rect rect = queries.windowRect(1);
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(found.window, 0u);
  ASSERT_TRUE(found.error);
  EXPECT_NE(found.error->find("cannot connect to display \":4095\""), std::string::npos);
  EXPECT_EQ(rect.x | rect.y | rect.w | rect.h, 0);
}

}  // namespace
