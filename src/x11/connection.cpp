// The input connection and the survivable X error handling of the process.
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

// Last: its macros clash with the standard headers. For LockDisplay only.
#include <X11/Xlibint.h>

namespace desk::x11 {
namespace {

// Process-wide, as Xlib's handler hooks are: see connection.h.
std::mutex lifecycle_mutex;

int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

// Called instead of exit() when a connection's server is gone, with the lost
// flag of the connection's owner. Xlib marks the connection dead, so every
// later call on it returns at once.
//
// Xlib's fatal-error path expects the process to end: before calling this it
// takes the connection's user-level lock (XLockDisplay's) for good and gives
// up the internal lock that the interrupted call will release once more on
// return. Left so, every other thread's next call on the connection waits
// forever for the user-level lock, and the extra release can free the
// internal lock under another thread. Both are put right here.
void keepRunningAfterIOError(Display* display, void* lost) {
  XUnlockDisplay(display);
  LockDisplay(display);
  static_cast<std::atomic<bool>*>(lost)->store(true);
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

// Needs the lifecycle lock. The connection, with `lost` set once its server
// goes; null on failure.
Display* guardedOpen(const char* name, const std::shared_ptr<std::atomic<bool>>& lost) {
  Display* display = nullptr;
  openingConnection = true;
  try {
    display = XOpenDisplay(name);
  } catch (const OpenAborted& aborted) {
    std::atexit(aborted.consumedHandler);
  }
  openingConnection = false;
  if (display != nullptr) XSetIOErrorExitHandler(display, keepRunningAfterIOError, lost.get());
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

Display* openInput(const char* name, const std::shared_ptr<std::atomic<bool>>& lost) {
  Display* display = guardedOpen(name, lost);
  if (display != nullptr) readyInputExtension(display);
  return display;
}

void writeNoDisplayMessage() {
  static constexpr char message[] = "Could not open main display\n";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
}

}  // namespace

void startXlib() {
  XInitThreads();
  XSetErrorHandler(ignoreProtocolError);
  XSetIOErrorHandler(quietIOError);
  std::atexit(abortOpenOnExit);
}

std::unique_lock<std::mutex> lockConnectionLifecycle() { return std::unique_lock(lifecycle_mutex); }

void CloseDisplay::operator()(Display* display) const noexcept {
  const auto lifecycle = lockConnectionLifecycle();
  if (lost && lost->load()) {
    ::close(ConnectionNumber(display));
    return;
  }
  XCloseDisplay(display);
}

DisplayPtr openOwnInputDisplay(const char* name) {
  auto lost = std::make_shared<std::atomic<bool>>(false);
  const auto lifecycle = lockConnectionLifecycle();
  Display* display = openInput(name, lost);
  return DisplayPtr(display, CloseDisplay{std::move(lost)});
}

Display* InputConnection::display() {
  if (Display* kept = current()) return kept;
  const std::lock_guard lock(mutex_);
  if (display_.load() != nullptr && lost_.load()->load()) display_ = nullptr;
  if (Display* display = display_.load()) return display;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Display* display = nullptr;
  {
    const auto lifecycle = lockConnectionLifecycle();
    display = openInput(":0.0", flag);
    if (display == nullptr) display = openInput(nullptr, flag);
  }
  if (display == nullptr) {
    writeNoDisplayMessage();
    return nullptr;
  }
  flags_.push_back(flag);
  lost_ = flag.get();
  display_ = display;
  return display;
}

Display* InputConnection::current() const {
  Display* kept = display_.load();
  std::atomic<bool>* lost = lost_.load();
  return kept != nullptr && lost != nullptr && !lost->load() ? kept : nullptr;
}

void InputConnection::close() {
  const std::lock_guard lock(mutex_);
  Display* display = display_.exchange(nullptr);
  if (display == nullptr || lost_.load()->load()) return;
  const auto lifecycle = lockConnectionLifecycle();
  XCloseDisplay(display);
}

}  // namespace desk::x11
