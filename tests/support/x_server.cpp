// Extra Xvfb servers for tests and the isolated-world launcher.
#include "support/x_server.h"

#include "x11/placed_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStartTimeout{10000};
constexpr int kPassedFd = 3;

struct CloseDisplay {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using OwnedDisplay = std::unique_ptr<Display, CloseDisplay>;

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};

// Starts `argv` with /dev/null for all three standard streams and `display`
// as DISPLAY, and `passFd` (when not -1) as its descriptor 3; -1 on failure.
pid_t spawnQuiet(std::vector<std::string> argv, const std::string& display, int passFd = -1) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("DISPLAY=")) continue;
    env.emplace_back(*entry);
  }
  env.push_back("DISPLAY=" + display);
  std::vector<char*> argvPtrs;
  for (auto& word : argv) argvPtrs.push_back(word.data());
  argvPtrs.push_back(nullptr);
  std::vector<char*> envPtrs;
  for (auto& entry : env) envPtrs.push_back(entry.data());
  envPtrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, kPassedFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argvPtrs[0], &actions, &attr, argvPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Reaps `pid` if it has ended and then forgets it (sets it to -1), so a PID
// the system hands out again is never signalled by mistake.
bool exited(pid_t& pid) {
  if (pid <= 0) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  pid = -1;
  return true;
}

void reap(pid_t& pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

// The windows on the root's _NET_CLIENT_LIST; nullopt while there is no list.
std::optional<std::vector<Window>> clientList(Display* display) {
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 4096,
                                    False, XA_WINDOW, &type, &format, &count, &after, &data);
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (rc != Success || type != XA_WINDOW || format != 32) return std::nullopt;
  const auto* items = reinterpret_cast<const long*>(data);
  return std::vector<Window>(items, items + count);
}

bool listed(Display* display, Window window) {
  const auto windows = clientList(display);
  return windows && std::find(windows->begin(), windows->end(), window) != windows->end();
}

// Polls until `ready` holds or `pid` has exited or the time is up.
template <typename Ready>
bool awaitReady(pid_t& pid, Ready ready) {
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    if (exited(pid)) return false;
    if (ready()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// openbox announces itself, and even publishes its (empty) client list,
// before it is ready to manage windows; a window mapped in between stays
// unmanaged for good. So a probe window is mapped, again after each second in
// which openbox did not list it, until it is listed; it is then destroyed and
// the list is empty again before the tests see the server.
bool awaitWindowManager(pid_t& wmPid, Display* display) {
  if (!awaitReady(wmPid, [&] { return clientList(display).has_value(); })) return false;
  const Window probe =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  bool managed = false;
  const auto deadline = Clock::now() + kStartTimeout;
  while (!managed && Clock::now() < deadline && !exited(wmPid)) {
    XMapWindow(display, probe);
    XSync(display, False);
    const auto retry = Clock::now() + milliseconds(1000);
    while (!(managed = listed(display, probe)) && Clock::now() < retry) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return managed && awaitReady(wmPid, [&] { return !listed(display, probe); });
}

}  // namespace

std::vector<std::string> isolatedLauncher(const std::vector<DisplaySpec>& servers) {
  std::vector<std::string> words{std::string(DESKHAND_SOURCE_DIR) +
                                 "/tests/support/isolated-world.sh"};
  for (const auto& server : servers) {
    words.push_back("--xvfb");
    words.push_back(std::to_string(server.number) + ":" + server.screen);
  }
  words.push_back("--");
  return words;
}

XServer::XServer(int number, std::string screen, bool windowManager)
    : number_(number), screen_(std::move(screen)), windowManager_(windowManager) {
  ready_ = start();
}

XServer::~XServer() { stop(); }

std::string XServer::name() const {
  // Appending to ":" rather than `":" + std::to_string(...)`: GCC 12 at -O3
  // inlines the latter's insert-at-front into a memmove it cannot bound and
  // raises a false -Wrestrict (GCC bug 105651).
  std::string name(1, ':');
  name += std::to_string(number_);
  return name;
}

bool XServer::start() {
  // -nolock: the lock files in /tmp are shared with worlds beside this one.
  std::vector<std::string> argv{"Xvfb",     "-screen", "0",      screen_,     "-nolisten",
                                "tcp",      "-noreset", "-nolock", "+extension", "XTEST"};
  if (number_ == kAnyNumber) return startOnAFreeNumber(std::move(argv)) && startRest();
  argv.insert(argv.begin() + 1, name());
  serverPid_ = spawnQuiet(std::move(argv), name());
  return startRest();
}

bool XServer::startOnAFreeNumber(std::vector<std::string> argv) {
  // The server reports the number it took on descriptor 3; a number of our own
  // (above the standard streams) keeps that descriptor from being the pipe's.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const int readFd = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
  const int writeFd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[0]);
  close(fds[1]);
  argv.insert(argv.end(), {"-displayfd", std::to_string(kPassedFd)});
  serverPid_ = spawnQuiet(std::move(argv), "", writeFd);
  close(writeFd);
  std::string number;
  const auto deadline = Clock::now() + kStartTimeout;
  while (!exited(serverPid_) && Clock::now() < deadline) {
    pollfd fd{readFd, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char c = 0;
    if (read(readFd, &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(readFd);
  if (number.empty()) return false;
  number_ = std::stoi(number);
  return true;
}

bool XServer::startRest() {
  if (serverPid_ < 0) return false;
  const bool serverUp = awaitReady(serverPid_, [&] {
    return OwnedDisplay(XOpenDisplay(name().c_str())) != nullptr;
  });
  if (!serverUp) return false;
  if (!windowManager_) return true;

  wmPid_ = spawnQuiet({"openbox", "--sm-disable"}, name());
  if (wmPid_ < 0) return false;
  OwnedDisplay display(XOpenDisplay(name().c_str()));
  return display && awaitWindowManager(wmPid_, display.get());
}

void XServer::end(int signal) {
  for (pid_t* pid : {&wmPid_, &serverPid_}) {
    if (exited(*pid)) continue;
    ::kill(*pid, signal);
    const auto deadline = Clock::now() + milliseconds(2000);
    while (!exited(*pid) && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    if (!exited(*pid)) {
      ::kill(*pid, SIGKILL);
      reap(*pid);
    }
  }
  ready_ = false;
}

void XServer::kill() { end(SIGKILL); }

void XServer::stop() { end(SIGTERM); }

bool XServer::restart() {
  stop();
  ready_ = start();
  return ready_;
}

pid_t spawnWithDisplay(std::vector<std::string> argv, const std::string& display) {
  return spawnQuiet(std::move(argv), display);
}

bool awaitManagingWindowManager(pid_t& wmPid, Display* display) {
  return awaitWindowManager(wmPid, display);
}

std::optional<std::vector<unsigned long>> managedWindows(Display* display) {
  auto windows = clientList(display);
  if (!windows) return std::nullopt;
  return std::vector<unsigned long>(windows->begin(), windows->end());
}

bool childExited(pid_t& pid) { return exited(pid); }

void stopChild(pid_t& pid) {
  if (pid <= 0 || exited(pid)) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + milliseconds(5000);
  while (Clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill(pid, SIGKILL);
  reap(pid);
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

namespace {

bool readPlacementsGone(Display* display, Atom records) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, DefaultRootWindow(display), records, 0, 1, False, AnyPropertyType,
                     &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return type == None;
}

}  // namespace

bool awaitNoPlacedKeys(const char* display, std::chrono::milliseconds within) {
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(
      XOpenDisplay(display != nullptr ? display : ":0"), XCloseDisplay);
  if (!connection) return false;
  const Atom records = XInternAtom(connection.get(), "_DESKHAND_PLACED_KEYS", False);
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (readPlacementsGone(connection.get(), records)) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A gone owner's window answers with an error, which is expected here.
      const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      desk::x11::putBackOrphans(connection.get());
      XSetErrorHandler(previous);
      return readPlacementsGone(connection.get(), records);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
