// The shared connection and the survivable X error handling of the process.
//
// Xlib's default handlers end the process on any protocol error and on a lost
// server. A desktop automation process must outlive both: a window can vanish
// under a request, a keycode can be missing, the X server can restart. So the
// process installs handlers that let the request fail instead, once, at
// start-up.
#include "x11/connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Last: its macros clash with the standard headers. For LockDisplay only.
#include <X11/Xlibint.h>

namespace x11 {
namespace {

// The one connection that lives for the whole process, shared by every pointer
// and key action; it is a raw pointer because it is deliberately never closed
// while tasks may still be using it.
std::atomic<Display*> mainDisplay{nullptr};
std::atomic<bool> mainDisplayLost{false};
bool registered = false;  // guarded by connection_mutex
// The lock order of the whole process is written down in x11/connection.h.
std::mutex connection_mutex;
std::mutex lifecycle_mutex;

// Connections whose server went away. Another task may still be inside an Xlib
// call on them, so they are never freed; one is added per lost server only.
std::vector<Display*>& lostDisplays() {
  static auto* lost = new std::vector<Display*>;
  return *lost;
}

// Per-call connections whose server went away. Closing one is unsafe: when
// the server vanished during an extension's first use on it, libXext's
// generic-event set-up has freed its record of the connection but left it
// attached, and XCloseDisplay's close hooks free it a second time. So such a
// connection only gives back its socket and stays allocated, which also keeps
// its address from being reused by a new connection that libXext would then
// mistake for it. At most one per connection open when a server dies.
std::mutex dead_mutex;
std::set<Display*>& deadDisplays() {  // guarded by dead_mutex
  static auto* dead = new std::set<Display*>;
  return *dead;
}
std::vector<Display*>& retiredDisplays() {  // guarded by lifecycle_mutex
  static auto* retired = new std::vector<Display*>;
  return *retired;
}

bool isDead(Display* display) {
  const std::lock_guard lock(dead_mutex);
  return deadDisplays().count(display) != 0;
}

bool takeDead(Display* display) {
  const std::lock_guard lock(dead_mutex);
  return deadDisplays().erase(display) != 0;
}

int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

// Called instead of exit() when a connection's server is gone. Xlib marks the
// connection dead, so every later call on it returns at once.
//
// Xlib's fatal-error path expects the process to end: before calling this it
// takes the connection's user-level lock (XLockDisplay's) for good and gives
// up the internal lock that the interrupted call will release once more on
// return. Left so, every other thread's next call on the connection waits
// forever for the user-level lock, and the extra release can free the
// internal lock under another thread. Both are put right here.
void keepRunningAfterIOError(Display* display, void*) {
  XUnlockDisplay(display);
  LockDisplay(display);
  if (display == mainDisplay.load()) {
    mainDisplayLost = true;
    return;
  }
  const std::lock_guard lock(dead_mutex);
  deadDisplays().insert(display);
}

int quietIOError(Display*) { return 0; }

// A connection whose server goes away while XOpenDisplay is still setting it
// up meets Xlib's default exit handler, which calls exit(): the survivable one
// can only be installed once the open has returned. exit() runs the atexit
// handlers before anything else; the one below turns that exit back into a
// failed open by unwinding to the open call, the only way out of that path
// that keeps the process alive. Xlib holds none of its locks there (its fatal
// path has released them), and the half-opened connection is abandoned.
thread_local bool openingConnection = false;
struct OpenAborted {
  void (*consumedHandler)();  // the atexit entry that threw, to be registered again
};

void abortOpenOnExit() {
  if (!openingConnection) return;
  openingConnection = false;
  throw OpenAborted{abortOpenOnExit};
}

void survivable(Display* display);

Display* guardedOpen(const char* name) {
  Display* display = nullptr;
  openingConnection = true;
  try {
    display = XOpenDisplay(name);
  } catch (const OpenAborted& aborted) {
    std::atexit(aborted.consumedHandler);
  }
  openingConnection = false;
  if (display != nullptr) survivable(display);
  return display;
}

// Readies the XTest extension's record of a new connection while the
// lifecycle lock is held: the extension library adds that record to a list it
// shares with every other connection, and adding it next to another
// connection's close (which removes its record) corrupts the list.
void readyInputExtension(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

void survivable(Display* display) {
  XSetIOErrorExitHandler(display, keepRunningAfterIOError, nullptr);
}

Display* openMain() {
  const auto lifecycle = lockConnectionLifecycle();
  Display* display = guardedOpen(":0.0");
  if (display == nullptr) display = guardedOpen(nullptr);
  if (display != nullptr) readyInputExtension(display);
  return display;
}

void writeNoDisplayMessage() {
  static constexpr char message[] = "Could not open main display\n";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
}

void closeMainLocked() {
  Display* display = mainDisplay.exchange(nullptr);
  if (display == nullptr) return;
  if (mainDisplayLost.exchange(false)) {
    lostDisplays().push_back(display);
  } else {
    const auto lifecycle = lockConnectionLifecycle();
    XCloseDisplay(display);
  }
}

void closeMainAtExit() {
  if (openingConnection) {
    openingConnection = false;
    throw OpenAborted{closeMainAtExit};
  }
  closeMainDisplay();
}

}  // namespace

void startXlib() {
  XInitThreads();
  XSetErrorHandler(ignoreProtocolError);
  XSetIOErrorHandler(quietIOError);
  std::atexit(abortOpenOnExit);
}

Display* sharedDisplay() {
  if (!mainDisplayLost.load()) {
    if (Display* display = mainDisplay.load()) return display;
  }
  const std::lock_guard lock(connection_mutex);
  if (mainDisplayLost.load()) closeMainLocked();
  if (Display* display = mainDisplay.load()) return display;
  Display* display = openMain();
  if (display == nullptr) {
    writeNoDisplayMessage();
    return nullptr;
  }
  mainDisplay = display;
  if (!registered) {
    std::atexit(closeMainAtExit);
    registered = true;
  }
  return display;
}

void closeMainDisplay() {
  const std::lock_guard lock(connection_mutex);
  closeMainLocked();
}

std::unique_lock<std::mutex> lockConnectionLifecycle() { return std::unique_lock(lifecycle_mutex); }

void CloseDisplay::operator()(Display* display) const noexcept {
  const auto lifecycle = lockConnectionLifecycle();
  if (takeDead(display)) {
    close(ConnectionNumber(display));
    retiredDisplays().push_back(display);
    return;
  }
  XCloseDisplay(display);
}

DisplayPtr openOwnDisplay(const char* name) {
  const auto lifecycle = lockConnectionLifecycle();
  return DisplayPtr(guardedOpen(name));
}

std::shared_ptr<Display> queryDisplay() {
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<Display> display;  // guarded by mutex
    std::string name;                  // the DISPLAY it was opened for
  };
  static auto* kept = new Kept;  // leaked: queries may run during exit
  const char* variable = std::getenv("DISPLAY");
  const std::string name = variable != nullptr ? variable : "";
  const std::lock_guard lock(kept->mutex);
  if (kept->display && (kept->name != name || isDead(kept->display.get()))) kept->display.reset();
  if (!kept->display) {
    DisplayPtr opened = openOwnDisplay();
    if (!opened) return nullptr;
    kept->display = std::shared_ptr<Display>(opened.release(), CloseDisplay{});
    kept->name = name;
  }
  return kept->display;
}

DisplayPtr openOwnInputDisplay(const char* name) {
  const auto lifecycle = lockConnectionLifecycle();
  DisplayPtr display(guardedOpen(name));
  if (display) readyInputExtension(display.get());
  return display;
}

}  // namespace x11
