// The test harness itself: the recorder must see what XTest really did, and the
// isolated world must hide every display the test did not ask for.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/deskhand_process.h"
#include "support/x_recorder.h"
#include "support/x_server.h"

// Last: Xlib's macros (None, Bool, Status) collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

struct CloseDisplay {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};

bool hasEvent(const XRecorder::Events& events, EventKind kind, unsigned button) {
  for (const auto& event : events) {
    if (event.kind == kind && event.button == button) return true;
  }
  return false;
}

TEST(XRecorderTest, SeesPointerAndButtonsMadeByAnotherClient) {
  XRecorder recorder;
  ASSERT_TRUE(recorder.ready());
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  XTestFakeMotionEvent(display.get(), 0, 321, 123, 0);
  XTestFakeButtonEvent(display.get(), 3, True, 0);
  XTestFakeButtonEvent(display.get(), 3, False, 0);
  XSync(display.get(), False);
  ASSERT_TRUE(recorder.sync());

  const auto events = recorder.events();
  EXPECT_TRUE(hasEvent(events, EventKind::buttonPress, 3));
  EXPECT_TRUE(hasEvent(events, EventKind::buttonRelease, 3));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rootX, 321);
  EXPECT_EQ(events.back().rootY, 123);
  EXPECT_EQ(recorder.pointer(), (PointerPosition{321, 123}));
}

TEST(XRecorderTest, DecodesEachKeyWithTheMapInForceWhenItWasPressed) {
  XRecorder recorder;
  ASSERT_TRUE(recorder.ready());
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display.get(), &minKeycode, &maxKeycode);
  const auto spare = static_cast<KeyCode>(maxKeycode - 1);

  // Each character rewrites the same keycode, as typing beyond the layout does.
  for (const char* name : {"U00e9", "U20ac", "U0436", "U1F600", "Return", "a"}) {
    KeySym keysym = XStringToKeysym(name);
    XChangeKeyboardMapping(display.get(), spare, 1, &keysym, 1);
    XTestFakeKeyEvent(display.get(), spare, True, 0);
    XTestFakeKeyEvent(display.get(), spare, False, 0);
    XSync(display.get(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(recorder.waitForText("\xC3\xA9\xE2\x82\xAC\xD0\xB6\xF0\x9F\x98\x80\na"))
      << recorder.typedText();
}

// Runs `script` with sh in the world the launcher builds; returns its stdout.
std::string runIsolated(const std::vector<DisplaySpec>& servers, const std::string& script) {
  DeskhandProcess shell({.env = {{"DISPLAY", ":5"}},
                         .launcher = isolatedLauncher(servers),
                         .binary = "sh"});
  EXPECT_TRUE(shell.started());
  shell.sendLine(script);
  shell.closeStdin();
  EXPECT_EQ(shell.waitExit(std::chrono::milliseconds(20000)), 0);
  shell.waitStdoutClosed();
  return shell.stdoutText();
}

TEST(IsolatedWorldTest, ShowsOnlyTheServersAskedFor) {
  const std::string probe =
      "for d in :0 :5; do xdpyinfo -display $d 2>/dev/null | grep -o '[0-9]*x[0-9]* pixels'"
      " || echo none; done";
  // The outer private world's :0 must stay out of sight.
  EXPECT_EQ(runIsolated({}, probe), "none\nnone\n");
  EXPECT_EQ(runIsolated({{5, "800x600x24"}}, probe), "none\n800x600 pixels\n");
  EXPECT_EQ(runIsolated({{0, "1024x768x24"}, {5, "800x600x24"}}, probe),
            "1024x768 pixels\n800x600 pixels\n");
}

TEST(DeskhandProcessTest, ADeadChildFailsTheWriteInsteadOfEndingTheRunner) {
  DeskhandProcess child({.binary = "true"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.waitExit(), 0);
  EXPECT_FALSE(child.sendLine(std::string(1 << 20, 'x')));
  EXPECT_FALSE(child.readLine(std::chrono::milliseconds(100)));
}

TEST(XServerTest, KillAndRestartBringTheServerDownAndBack) {
  XServer server(7, "640x480x24");
  ASSERT_TRUE(server.ready());
  EXPECT_TRUE(pointerPosition(server.name().c_str()));
  server.kill();
  EXPECT_FALSE(pointerPosition(server.name().c_str()));
  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(pointerPosition(server.name().c_str()));
}

}  // namespace
