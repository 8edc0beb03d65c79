// The watcher process.
#include "x11/watcher.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "x11/connection.h"
#include "x11/held_input.h"
#include "x11/placed_keys.h"

namespace desk::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the server may take to notice the dead process's connection.
constexpr milliseconds kLongestWaitForServer{1000};
// A client that fell behind still decodes the last placed presses with the
// placed map; these bound the wait for it, as the placer's own stop does.
constexpr milliseconds kLongestWaitForClients{800};
constexpr milliseconds kGuard{150};

// The display the input connection uses: ":0.0" first, then DISPLAY.
DisplayPtr openDisplay() {
  DisplayPtr display = openOwnInputDisplay(":0.0");
  return display ? std::move(display) : openOwnInputDisplay();
}

void putBackAfterDeath(HeldInput& held) {
  const uint32_t window = held.placerWindow();
  if (window == 0 && !held.holdsAnything()) return;
  const DisplayPtr display = openDisplay();
  if (!display) return;
  // Requests the dead process left queued at the server are carried out
  // before its connection closes, and its placer window goes with that
  // connection: once the window is gone, nothing of it can come after us.
  const Clock::time_point serverDeadline = Clock::now() + kLongestWaitForServer;
  while (windowExists(display.get(), window) && Clock::now() < serverDeadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_until(
      std::min(held.lastPlacedPress(), Clock::now() + kLongestWaitForClients) + kGuard);
  held.releaseAll(display.get());
  if (window != 0) {
    putBackPlacements(display.get(), [window](const Placement& p) { return p.owner == window; });
  }
}

[[noreturn]] void runWatcher(int deathPipe, HeldInput& held) {
  // The host's pipes are not ours to hold: a host that waits for our output to
  // end must not wait for the watcher.
  if (const int null = open("/dev/null", O_RDWR); null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  // A signal meant for the program, or for its whole process group (a
  // terminal's Ctrl-C), is the program's to act on; the watcher acts after it.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) std::signal(sig, SIG_IGN);
  prctl(PR_SET_NAME, "deskhand-watch", 0, 0, 0);
  if (const DisplayPtr display = openDisplay()) putBackOrphans(display.get());

  char buffer[64];
  for (;;) {
    const ssize_t count = read(deathPipe, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0 && errno != EINTR) break;
  }
  putBackAfterDeath(held);
  _exit(0);
}

}  // namespace

bool startWatcher(HeldInput& held) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    runWatcher(fds[0], held);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  // The write end stays open, unused, for the rest of the process: the
  // kernel closes it when the process ends, however it ends.
  return true;
}

}  // namespace desk::x11
