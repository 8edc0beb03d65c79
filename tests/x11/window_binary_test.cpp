// "GetActiveBoundingRect" through the real program: under openbox, under the
// tests' own window manager with the window dying in a loop, and with a window
// manager that starts late.
#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/deskhand_process.h"
#include "x11/window_fixture.h"

namespace {

using window_test::countSockets;
using window_test::FakeWm;
using window_test::ownServer;
using window_test::plainDisplay;
using window_test::WindowChurn;

constexpr char kRequest[] = R"({"commandText":"GetActiveBoundingRect"})";

std::string rectResponse(int64_t id, long x, long y, long w, long h) {
  return R"({"data":{"h":)" + std::to_string(h) + R"(,"responseText":"GetActiveBoundingRect","w":)" +
         std::to_string(w) + R"(,"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(},"id":)" + std::to_string(id) + "}";
}

DeskhandOptions onDisplay(const std::string& display) {
  DeskhandOptions options;
  options.env.push_back({"DISPLAY", display});
  return options;
}

long cardinal(Display* display, Window window, Atom atom, int index) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(display, window, atom, 0, 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32 && static_cast<int>(count) > index) {
    value = reinterpret_cast<long*>(data)[index];
  }
  if (data != nullptr) XFree(data);
  return value;
}

// The child of the root that holds `window`: the frame a reparenting manager
// made, or the window itself.
Window topLevel(Display* display, Window window) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
}

TEST(GetActiveBoundingRect, UnderOpenboxGivesTheFrameRectangle) {
  const auto server = ownServer(true);
  ASSERT_TRUE(server->ready()) << "Xvfb with openbox did not come up";
  FakeWm client(server->name());
  ASSERT_TRUE(client.connected());
  Display* display = client.display();
  const Window window = XCreateSimpleWindow(display, client.root(), 0, 0, 400, 300, 0, 0, 0);
  client.setPid(window, 31337);
  XMapWindow(display, window);
  client.sync();

  // Wait until openbox has framed the window, made it active and published
  // its extents.
  const Atom active = client.atom("_NET_ACTIVE_WINDOW");
  const Atom extents = client.atom("_NET_FRAME_EXTENTS");
  bool managed = false;
  for (int i = 0; i < 200 && !managed; ++i) {
    managed = cardinal(display, client.root(), active, 0) == static_cast<long>(window) &&
              cardinal(display, window, extents, 3) >= 0 && topLevel(display, window) != window;
    if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(managed) << "openbox did not manage and activate the window: active "
                       << cardinal(display, client.root(), active, 0) << " (want " << window
                       << "), extents " << cardinal(display, window, extents, 3) << ", framed "
                       << (topLevel(display, window) != window);

  // The frame as the server sees it: the top-level window's outer rectangle,
  // once openbox has stopped moving it (it places a frame after making it).
  XWindowAttributes frame{};
  XWindowAttributes earlier{};
  ASSERT_TRUE(XGetWindowAttributes(display, topLevel(display, window), &frame));
  for (int i = 0; i < 40 && (i == 0 || frame.x != earlier.x || frame.y != earlier.y); ++i) {
    earlier = frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(XGetWindowAttributes(display, topLevel(display, window), &frame));
  }
  const long border = frame.border_width;

  DeskhandProcess deskhand(onDisplay(server->name()));
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, kRequest),
            rectResponse(1, frame.x, frame.y, frame.width + 2 * border,
                         frame.height + 2 * border));
  XDestroyWindow(display, window);
}

TEST(GetActiveBoundingRect, SurvivesTheWindowDyingInALoopAndLeavesNoConnection) {
  ASSERT_FALSE(plainDisplay().empty());
  FakeWm wm(plainDisplay());
  ASSERT_TRUE(wm.connected());
  DeskhandProcess deskhand(onDisplay(plainDisplay()));
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, kRequest));
  const int sockets_before = countSockets(deskhand.pid());

  auto churn = std::make_unique<WindowChurn>(wm, 555);
  constexpr int kRequests = 150;
  for (int id = 2; id < 2 + kRequests; ++id) ASSERT_TRUE(deskhand.sendRequest(id, kRequest));
  int answered = 0;
  for (int id = 2; id < 2 + kRequests; ++id) {
    if (deskhand.responseFor(id, std::chrono::milliseconds(30000))) ++answered;
  }
  churn.reset();

  EXPECT_EQ(answered, kRequests);
  EXPECT_TRUE(deskhand.running());
  EXPECT_EQ(countSockets(deskhand.pid()), sockets_before);
  wm.reset();
}

TEST(GetActiveBoundingRect, AWindowManagerThatStartsLateIsStillFound) {
  // A server of its own, so the EWMH names are unknown until someone uses them.
  const auto server = ownServer(false);
  ASSERT_TRUE(server->ready());
  FakeWm wm(server->name());
  ASSERT_TRUE(wm.connected());
  const Window window = wm.create(50, 60, 300, 200);
  wm.setPid(window, 2024);  // makes "_NET_WM_PID" known, and only it
  wm.sync();

  DeskhandProcess deskhand(onDisplay(server->name()));
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, kRequest), rectResponse(1, 0, 0, 0, 0));
  EXPECT_TRUE(deskhand.waitForStderr("GetXid from Pid errors is:  property _NET_CLIENT_LIST missing "
                                     "on window " + window_test::hex(wm.root()) + " (the root)"))
      << deskhand.stderrText();

  wm.setExtents(window, {5, 5, 20, 5});
  wm.setClientList({window});
  wm.setActive(window);
  wm.sync();
  EXPECT_EQ(deskhand.request(2, kRequest), rectResponse(2, 45, 40, 310, 225));
}

}  // namespace
