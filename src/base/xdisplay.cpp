// The shared connection and the survivable X error handling of the process.
//
// Xlib's default handlers end the process on any protocol error and on a lost
// server. A desktop automation process must outlive both: a window can vanish
// under a request, a keycode can be missing, the X server can restart. So the
// process installs handlers that let the request fail instead, once, at
// start-up; the window queries swap in their own handler on top (see
// window/xprops).
#include "base/xdisplay.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The one connection that lives for the whole process, shared by every pointer
// and key action; it is a raw pointer because it is deliberately never closed
// while tasks may still be using it.
std::atomic<Display*> mainDisplay{nullptr};
std::atomic<bool> mainDisplayLost{false};
std::atomic<bool> hasDisplayNameChanged{false};
bool registered = false;  // guarded by connection_mutex
std::mutex connection_mutex;
// Every name ever set stays alive: getXDisplay hands out the raw text, which a
// later setXDisplay must not free under its reader.
std::list<std::string>& displayNames() {
  static auto* names = new std::list<std::string>{":0.0"};
  return *names;
}
const std::string& displayName() { return displayNames().back(); }  // under connection_mutex

// Connections whose server went away. Another task may still be inside an Xlib
// call on them, so they are never freed; one is added per lost server only.
std::vector<Display*>& lostDisplays() {
  static auto* lost = new std::vector<Display*>;
  return *lost;
}

int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

// Called instead of exit() when a connection's server is gone. Xlib marks the
// connection dead, so every later call on it returns at once.
void keepRunningAfterIOError(Display* display, void*) {
  if (display == mainDisplay.load()) mainDisplayLost = true;
}

int quietIOError(Display*) { return 0; }

void survivable(Display* display) {
  XSetIOErrorExitHandler(display, keepRunningAfterIOError, nullptr);
}

Display* openMain() {
  Display* display = XOpenDisplay(displayName().c_str());
  if (display == nullptr) display = XOpenDisplay(nullptr);
  if (display != nullptr) survivable(display);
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
    XCloseDisplay(display);
  }
}

void closeMainAtExit() { XCloseMainDisplay(); }

}  // namespace

void initXlib() {
  XInitThreads();
  XSetErrorHandler(ignoreProtocolError);
  XSetIOErrorHandler(quietIOError);
}

Display* XGetMainDisplay() {
  if (!hasDisplayNameChanged.load() && !mainDisplayLost.load()) {
    if (Display* display = mainDisplay.load()) return display;
  }
  const std::lock_guard lock(connection_mutex);
  if (hasDisplayNameChanged.exchange(false) || mainDisplayLost.load()) closeMainLocked();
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

void XCloseMainDisplay() {
  const std::lock_guard lock(connection_mutex);
  closeMainLocked();
}

void setXDisplay(const char* name) {
  const std::lock_guard lock(connection_mutex);
  displayNames().emplace_back(name != nullptr ? name : "");
  hasDisplayNameChanged = true;
}

const char* getXDisplay() {
  const std::lock_guard lock(connection_mutex);
  return displayName().c_str();
}

void CloseDisplay::operator()(Display* display) const noexcept { XCloseDisplay(display); }

DisplayPtr openOwnDisplay(const char* name) {
  DisplayPtr display(XOpenDisplay(name));
  if (display) survivable(display.get());
  return display;
}
