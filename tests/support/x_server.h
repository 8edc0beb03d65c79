// Extra X servers for tests, and worlds in which deskhand sees only the
// displays a test chose.
//
// XServer starts an Xvfb (optionally with openbox) inside the caller's own
// private world (tests/x-session.sh), next to the :0 that world provides.
//
// isolatedLauncher() is for the display-selection tests: its words, given as
// DeskhandOptions::launcher, run deskhand inside fresh network, mount and PID
// namespaces where no outer X server is reachable and only the listed Xvfb
// servers exist (each ready before deskhand starts, all gone when it ends):
//   (a) nothing reachable:   launcher isolatedLauncher({}), any DISPLAY;
//   (b) only DISPLAY's:      isolatedLauncher({{5, "800x600x24"}}), DISPLAY=:5;
//   (c) ":0" and DISPLAY's:  isolatedLauncher({{0, "1024x768x24"}, {5, "800x600x24"}}),
//                            DISPLAY=:5, with sizes that tell the two apart.
// DeskhandProcess::pid() is then the launcher's, not deskhand's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct DisplaySpec {
  int number = 0;
  std::string screen = "1024x768x24";  // WIDTHxHEIGHTxDEPTH
};

std::vector<std::string> isolatedLauncher(const std::vector<DisplaySpec>& servers);

// What a shell command writes on standard output; empty when it cannot run.
std::string commandOutput(const std::string& command);

// Not copyable; the destructor stops what it started, by PID.
class XServer {
 public:
  // For `number`: let the server take the first free display number, so it
  // meets no other server of the world (name() tells which it took).
  static constexpr int kAnyNumber = -1;

  // Starts Xvfb on :`number` and waits (bounded) until it accepts clients and,
  // with `windowManager`, until openbox is ready to manage windows.
  explicit XServer(int number, std::string screen = "1024x768x24", bool windowManager = false);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // ":N", for XOpenDisplay or DISPLAY.
  [[nodiscard]] std::string name() const;
  // Ends the server at once (SIGKILL) with its window manager: the crash case.
  void kill();
  // Ends the server politely and waits for it.
  void stop();
  // Stops (if running) and starts again with the same settings.
  bool restart();

 private:
  bool start();
  bool startOnAFreeNumber(std::vector<std::string> argv);
  bool startRest();
  void end(int signal);

  int number_;
  std::string screen_;
  bool windowManager_;
  pid_t serverPid_ = -1;
  pid_t wmPid_ = -1;
  bool ready_ = false;
};

// Waits (bounded) until no deskhand has keycodes placed on `display` (":0"
// when null): a program an earlier test ended may still have its watcher at
// work putting them back. What a program left that had no watcher (one that
// could start no process) is put back as the next program's watcher would.
// True when there are none.
bool awaitNoPlacedKeys(const char* display = nullptr,
                       std::chrono::milliseconds within = std::chrono::milliseconds(4000));

// Helpers for programs the tests start on an X server.
typedef struct _XDisplay Display;
// Starts `argv` with /dev/null as its standard streams and `display` as
// DISPLAY; -1 on failure.
pid_t spawnWithDisplay(std::vector<std::string> argv, const std::string& display);
// Waits (bounded) until the window manager `wmPid` manages windows on `display`.
bool awaitManagingWindowManager(pid_t& wmPid, Display* display);
// The root's _NET_CLIENT_LIST; nullopt while there is none.
std::optional<std::vector<unsigned long>> managedWindows(Display* display);
// True (and `pid` set to -1) once the child has ended; reaps it.
bool childExited(pid_t& pid);
// Ends the child `pid` (TERM, KILL after 5 s) and reaps it; sets it to -1.
void stopChild(pid_t& pid);
