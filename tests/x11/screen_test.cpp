// The screen size, in this process, through the binary, and on other servers.
#include <gtest/gtest.h>

#include "support/test_session.h"
#include "desktop/capabilities.h"
#include "x11/connection.h"
#include "support/deskhand_process.h"
#include "support/fresh_copy.h"
#include "support/x_server.h"

namespace {

TEST(ScreenSize, ReportsTheDefaultScreen) {
  testSession();
  const desk::Size size = testSession().screen().screenSize();
  EXPECT_EQ(size.w, 1920);
  EXPECT_EQ(size.h, 1080);
}

TEST(ScreenSize, CommandRow) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(9, R"({"commandText":"GetScreenSize"})"),
            R"({"data":{"h":1080,"responseText":"GetScreenSize","w":1920},"id":9})");
  EXPECT_EQ(deskhand.request(10, R"({"commandText":"GetScreenSize "})"), R"({"data":{},"id":10})");
}

// Without a display the size is 0 by 0; once a server is there, its size.
TEST(ScreenSizeFreshProcess, FollowsTheConnectedServer) {
  if (!inFreshCopy()) {
    EXPECT_EQ(runTestInFreshCopy({.env = {{"DISPLAY", ":7"}}, .launcher = isolatedLauncher({})}),
              "Could not open main display\n");
    return;
  }
  testSession();
  const desk::Size none = testSession().screen().screenSize();
  EXPECT_EQ(none.w, 0);
  EXPECT_EQ(none.h, 0);
  XServer other(7, "1024x768x24");
  ASSERT_TRUE(other.ready());
  const desk::Size size = testSession().screen().screenSize();
  EXPECT_EQ(size.w, 1024);
  EXPECT_EQ(size.h, 768);
}

}  // namespace
