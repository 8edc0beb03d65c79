// The active window and its process id, against a server where the tests play
// window manager.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "window/window.h"

#include <functional>
#include <optional>

#include "window/window_entry.h"
#include "window/window_fixture.h"
#include "window/window_ops.h"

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
  // Builds the scene; returns the window the check should find (0: none).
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
    const Window expected = c.scene(wm);
    wm.sync();
    EXPECT_EQ(get_PID(), c.pid);
    EXPECT_EQ(GetPID(), c.pid);
    // The check leaves the window it found in the process-wide record.
    EXPECT_EQ(currentWindow().XWin, expected);
    wm.reset();
  }
}

TEST_F(ActiveWindowTest, IsValidReportsWhetherTheActiveWindowHasAPid) {
  const Window with = wm.create(0, 0, 10, 10);
  wm.setPid(with, 1);
  const Window without = wm.create(0, 0, 10, 10);
  wm.setActive(with);
  wm.sync();
  {
    WindowCheck check;
    EXPECT_TRUE(IsValid(check));
    EXPECT_EQ(check.data().XWin, with);
  }
  wm.setActive(without);
  wm.sync();
  WindowCheck check;
  EXPECT_FALSE(IsValid(check));
  EXPECT_EQ(check.data().XWin, without);
}

TEST_F(ActiveWindowTest, PropertyReaderCountsItemsAndRejectsMissingOnes) {
  const Window window = wm.create(0, 0, 10, 10);
  wm.setCardinals(window, "_NET_FRAME_EXTENTS", {1, 2, 3, 4, 5});
  wm.sync();
  DisplayPtr display = openOwnDisplay();
  ASSERT_TRUE(display);
  uint32_t items = 99;
  const XDataPtr data =
      GetWindowProperty(display.get(), {window}, wm.atom("_NET_FRAME_EXTENTS"), &items);
  ASSERT_TRUE(data);
  EXPECT_EQ(items, 5u);
  EXPECT_EQ(propertyItem(data, 4), 5);
  EXPECT_FALSE(GetWindowProperty(display.get(), {window}, wm.atom("_NET_WM_PID"), &items));
  EXPECT_EQ(items, 0u);
  EXPECT_FALSE(GetWindowProperty(display.get(), {window}, None, &items));
  const ErrorDismissalScope dismiss;
  EXPECT_FALSE(GetWindowProperty(display.get(), {0x7fffff}, wm.atom("_NET_WM_PID"), &items));
}

int sentinelHandler(Display*, XErrorEvent*) { return 0; }

TEST_F(ActiveWindowTest, DismissalPutsTheFormerHandlerBack) {
  const XErrorHandler before = XSetErrorHandler(sentinelHandler);
  {
    const ErrorDismissalScope outer;
    const ErrorDismissalScope inner;
    const XErrorHandler during = XSetErrorHandler(XHandleError);
    EXPECT_EQ(during, XHandleError);
  }
  EXPECT_EQ(XSetErrorHandler(before), sentinelHandler);
}

}  // namespace
