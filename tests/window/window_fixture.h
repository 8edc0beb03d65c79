// Test helpers for the window queries: an X server of the tests' own (optionally
// with openbox), and a small X client that plays window manager by writing the
// EWMH properties itself.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/xdisplay.h"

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

// Starts `words` with DISPLAY set to `display`; everything is prepared before
// the fork, since the test process has threads.
inline pid_t spawn(const std::vector<std::string>& words, const std::string& display) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text{"DISPLAY=" + display};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) env_text.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// An Xvfb on a display number the server picks itself (so it never meets the
// session's :0 or another suite's server), optionally managed by openbox.
// Everything it starts it stops by PID.
class OwnXServer {
 public:
  explicit OwnXServer(bool with_openbox) {
    // Thread support first, before the X library is used anywhere in the tests.
    static const bool xlib_ready = (initXlib(), true);
    (void)xlib_ready;
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp", "-noreset", "-nolock", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    xvfb_ = pid;
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    if (with_openbox) startOpenbox();
  }
  ~OwnXServer() {
    stop(wm_);
    stop(xvfb_);
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] bool ready() const { return !display_.empty() && ready_; }

 private:
  void startOpenbox() {
    ready_ = false;
    wm_ = spawn({"openbox", "--sm-disable"}, display_);
    Display* probe = XOpenDisplay(display_.c_str());
    if (probe == nullptr) return;
    // Openbox announces itself before it has finished starting; the client list
    // appears once it is ready to manage windows.
    const Atom check = XInternAtom(probe, "_NET_CLIENT_LIST", False);
    for (int i = 0; i < 200 && !ready_; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(probe, DefaultRootWindow(probe), check, 0, 1, False, AnyPropertyType,
                             &type, &format, &count, &after, &data) == Success &&
          type != None) {
        ready_ = true;
      }
      if (data != nullptr) XFree(data);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(probe);
  }

  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string display_;
  bool ready_ = true;  // cleared while openbox has not announced itself
};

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

// The X server the in-process tests share: started once, set as DISPLAY for
// the code under test, stopped when the test program ends.
inline OwnXServer& plainServer() {
  static OwnXServer server(false);
  static const bool exported = [] {
    if (!server.display().empty()) setenv("DISPLAY", server.display().c_str(), 1);
    return true;
  }();
  (void)exported;
  return server;
}

inline std::string hex(Window window) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%lx", window);
  return text.data();
}

}  // namespace window_test
