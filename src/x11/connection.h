// The shared X display connection, and the connections that single operations
// open for themselves.
//
// Lock order of the process (a lock may be taken while holding only locks
// listed above it, never the other way round):
//   1. the key placer's lock (x11/key_placer.h)
//   2. the keyboard layout cache's lock (x11/layout.cpp)
//   3. the kept window-lookup connection's lock (x11/ewmh.cpp), and the kept
//      query connection's lock (queryDisplay, connection.cpp)
//   4. the shared connection's lock (connection_mutex, connection.cpp)
//   5. the connection lifecycle lock (lockConnectionLifecycle, below)
//   6. the lost-connection records' lock (dead_mutex, connection.cpp)
// The atom cache's lock (x11/window.cpp), the logger's and the request pool's
// locks take no other lock while held.
#pragma once

#include <memory>
#include <mutex>

typedef struct _XDisplay Display;

namespace x11 {

// Start-up step, before any other call into the X client library: switches on
// its thread support and replaces its process-ending default handlers (protocol
// errors, lost connections) with ones that let the operation fail instead.
void startXlib();

// The shared connection: ":0.0" first, then the display named by DISPLAY.
// Opened on first use (once, however many tasks ask at the same moment) and
// kept. Returns null and writes "Could not open main display" on standard error
// when neither can be opened; the next call tries again. A connection whose
// server went away is dropped and the next call opens a new one.
Display* sharedDisplay();

// Closes the shared connection if there is one.
void closeMainDisplay();

struct CloseDisplay {
  void operator()(Display* display) const noexcept;
};
// A connection owned by one call, closed when it goes out of scope.
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Held while any X connection of the process is set up or closed; taken by
// openOwnDisplay, CloseDisplay and the shared connection's own open and close,
// and by callers that connect through another client library (xcb) around
// their connect. Set-up reads the authority file through libXau's static
// buffer, and closing walks the client library's per-extension records of
// every connection, so neither is safe next to another set-up or close.
// Not recursive: never call the functions above while holding it.
[[nodiscard]] std::unique_lock<std::mutex> lockConnectionLifecycle();

// Opens a connection of the caller's own to the display named by DISPLAY (or
// `name`), with the same survivable handling of a lost server. Null on failure.
DisplayPtr openOwnDisplay(const char* name = nullptr);

// As openOwnDisplay, for a connection that sends XTest events.
DisplayPtr openOwnInputDisplay(const char* name = nullptr);

// The connection of the window queries, to the display named by DISPLAY:
// opened on first use and kept, for setting one up costs more than a query.
// Replaced once its server has gone or DISPLAY names another display; a task
// still using the replaced one keeps it until done. Null when it cannot be
// opened (the next call tries again).
std::shared_ptr<Display> queryDisplay();

}  // namespace x11
