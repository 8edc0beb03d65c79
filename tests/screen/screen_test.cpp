// The screen size, in this process, through the binary, and on other servers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/isolated_x.h"
#include "base/xdisplay.h"
#include "screen/screen_ops.h"
#include "support/deskhand_process.h"

namespace {

TEST(ScreenSize, ReportsTheDefaultScreen) {
  initXlib();
  const ScreenSize size = GetScreenSize();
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

[[noreturn]] void finish(bool ok) { std::exit(ok ? 0 : 1); }

bool otherServerChild() {
  initXlib();
  if (!hideAllDisplays()) return false;
  const ScreenSize none = GetScreenSize();
  ExtraXvfb other(7, "1024x768");
  setenv("DISPLAY", other.name().c_str(), 1);
  const ScreenSize size = GetScreenSize();
  XCloseMainDisplay();  // while its server still runs
  return other.ready() && none.w == 0 && none.h == 0 && size.w == 1024 && size.h == 768;
}

// Without a display the size is 0 by 0; on another server it is that server's.
TEST(ScreenSizeFreshProcess, FollowsTheConnectedServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(finish(otherServerChild()), testing::ExitedWithCode(0),
              "^Could not open main display\n$");
}

}  // namespace
