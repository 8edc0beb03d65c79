// Test helpers for the window queries: a small X client that plays window
// manager by writing the EWMH properties itself, on an X server of the tests'
// own.
#pragma once

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_session.h"
#include "desktop/capabilities.h"
#include "support/x_server.h"

namespace window_test {

// Unix sockets held open by process `pid`: every X connection is one.
inline int countSockets(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  int sockets = 0;
  if (DIR* fds = opendir(dir.c_str())) {
    while (dirent* entry = readdir(fds)) {
      struct stat info {};
      if (stat((dir + "/" + entry->d_name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ++sockets;
      }
    }
    closedir(fds);
  }
  return sockets;
}

// Thread support first, before the X library is used anywhere in the tests.
inline const bool xlibReady = (testSession(), true);

// A client of the tests' own that writes what a window manager would.
class FakeWm {
 public:
  explicit FakeWm(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~FakeWm() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  FakeWm(const FakeWm&) = delete;
  FakeWm& operator=(const FakeWm&) = delete;

  [[nodiscard]] bool connected() const { return display_ != nullptr; }
  [[nodiscard]] Display* display() const { return display_; }
  [[nodiscard]] Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // A mapped window at (x, y), a direct child of `parent` (the root if 0).
  Window create(int x, int y, unsigned width, unsigned height, Window parent = 0) {
    const Window window = XCreateSimpleWindow(display_, parent != 0 ? parent : root(), x, y,
                                              width, height, 0, 0, 0);
    XMapWindow(display_, window);
    created_.push_back(window);
    return window;
  }

  // A client reparented into a frame of our own, as a reparenting manager does.
  Window createFramed(int frame_x, int frame_y, unsigned frame_w, unsigned frame_h, int client_x,
                      int client_y, unsigned client_w, unsigned client_h) {
    const Window frame = create(frame_x, frame_y, frame_w, frame_h);
    return create(client_x, client_y, client_w, client_h, frame);
  }

  void setCardinals(Window window, const char* name, const std::vector<long>& values,
                    int format = 32) {
    if (format == 32) {
      XChangeProperty(display_, window, atom(name), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(values.data()),
                      static_cast<int>(values.size()));
      return;
    }
    // Narrow items are packed as the format says.
    std::vector<unsigned char> bytes(values.size() * static_cast<size_t>(format / 8));
    for (size_t i = 0; i < values.size(); ++i) {
      if (format == 8) bytes[i] = static_cast<unsigned char>(values[i]);
      if (format == 16) {
        const auto value = static_cast<uint16_t>(values[i]);
        std::memcpy(bytes.data() + 2 * i, &value, 2);
      }
    }
    XChangeProperty(display_, window, atom(name), XA_CARDINAL, format, PropModeReplace,
                    bytes.data(), static_cast<int>(values.size()));
  }

  void setPid(Window window, long pid, int format = 32) {
    setCardinals(window, "_NET_WM_PID", {pid}, format);
  }
  void setExtents(Window window, std::vector<long> extents) {
    setCardinals(window, "_NET_FRAME_EXTENTS", extents);
  }
  void setActive(Window window) {
    const long value = static_cast<long>(window);
    XChangeProperty(display_, root(), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  void setClientList(const std::vector<Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    XChangeProperty(display_, root(), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  }
  // A mapped window with `pid`, the only listed and the active one.
  Window createListedActive(int x, int y, unsigned width, unsigned height, long pid) {
    const Window window = create(x, y, width, height);
    setPid(window, pid);
    setClientList({window});
    setActive(window);
    return window;
  }
  void remove(Window window, const char* name) { XDeleteProperty(display_, window, atom(name)); }

  // Takes away every window and root property this client made.
  void reset() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) XDestroyWindow(display_, *it);
    created_.clear();
    remove(root(), "_NET_ACTIVE_WINDOW");
    remove(root(), "_NET_CLIENT_LIST");
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    sync();
  }

  void sync() { XSync(display_, False); }

 private:
  Display* display_;
  std::vector<Window> created_;
};

// A server of the tests' own on a display number it picks itself, so that the
// root properties the tests write never meet the world's :0 or another suite.
inline std::unique_ptr<XServer> ownServer(bool withOpenbox) {
  return std::make_unique<XServer>(XServer::kAnyNumber, "1920x1080x24", withOpenbox);
}

// The X server the in-process tests share: started once, set as DISPLAY for
// the code under test, stopped when the test program ends. "" if it failed.
inline const std::string& plainDisplay() {
  static const std::unique_ptr<XServer> server = ownServer(false);
  static const std::string name = [] {
    if (!server->ready()) return std::string();
    setenv("DISPLAY", server->name().c_str(), 1);
    return server->name();
  }();
  return name;
}

// Tests on the shared server as the window manager: the scene a test built is
// taken down after it.
class FakeWmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(plainDisplay().empty()); }
  void SetUp() override { ASSERT_TRUE(wm.connected()); }
  void TearDown() override { wm.reset(); }

  FakeWm wm{plainDisplay()};
};

// Keeps making a window active and listed with `pid` and destroying it again,
// on a thread of its own, until destroyed: each round leaves the properties
// naming a dead window for a while.
class WindowChurn {
 public:
  WindowChurn(FakeWm& wm, long pid, std::vector<long> extents = {})
      : thread_([this, &wm, pid, extents] {
          while (!done_) {
            const Window window = wm.createListedActive(20, 30, 120, 80, pid);
            if (!extents.empty()) wm.setExtents(window, extents);
            wm.sync();
            XDestroyWindow(wm.display(), window);
            wm.sync();
          }
        }) {}
  ~WindowChurn() {
    done_ = true;
    thread_.join();
  }
  WindowChurn(const WindowChurn&) = delete;
  WindowChurn& operator=(const WindowChurn&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

inline std::string hex(Window window) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%lx", window);
  return text.data();
}

}  // namespace window_test
