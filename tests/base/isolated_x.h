// Display isolation for tests that must run in a process of their own: hiding
// every display from the calling process, and extra Xvfb servers it owns.
// Only for forked test children (they change the caller's namespaces).
#pragma once

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Moves the calling process into fresh network and mount namespaces with an
// empty socket directory: no X server of the test world is reachable any more.
inline bool hideAllDisplays() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir("/tmp/.X11-unix", 01777);
  return mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, nullptr) == 0;
}

// An Xvfb on display `number` that this process started and stops by PID.
class ExtraXvfb {
 public:
  ExtraXvfb(int number, const std::string& size) : name_(":" + std::to_string(number)) {
    const std::string screen = size + "x24";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      // Must not hold the test's pipes open after the test ends.
      close_range(3, ~0u, 0);
      execlp("Xvfb", "Xvfb", name_.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-nolock", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      struct stat info {};
      if (stat(socket.c_str(), &info) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~ExtraXvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ExtraXvfb(const ExtraXvfb&) = delete;
  ExtraXvfb& operator=(const ExtraXvfb&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
