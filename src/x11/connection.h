// X connections that survive their server: the input connection the backend
// keeps, and connections of one owner (the watcher's).
//
// Process-wide by the client library's design, and so kept here and nowhere
// else: the error handlers (startXlib), the lock around setting up and closing
// connections, and the flag that turns Xlib's exit() during an open back into
// a failed open. Everything else is the state of an object.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _XDisplay Display;

namespace desk::x11 {

// Start-up step, before any other call into the X client library: switches on
// its thread support and replaces its process-ending default handlers (protocol
// errors, lost connections) with ones that let the operation fail instead.
void startXlib();

// Held while any X connection of the process is set up or closed. Set-up
// reads the authority file through libXau's static buffer, and closing walks
// the client library's per-extension records of every connection, so neither
// is safe next to another set-up or close. Taken last: never call anything
// below while holding it.
[[nodiscard]] std::unique_lock<std::mutex> lockConnectionLifecycle();

// Closes a connection of one owner. One whose server went away only gives
// back its socket and stays allocated: when the server vanished during an
// extension's first use on it, libXext has freed its record of the
// connection but left it attached, and XCloseDisplay would free it again.
struct CloseDisplay {
  std::shared_ptr<std::atomic<bool>> lost;
  void operator()(Display* display) const noexcept;
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Opens a connection of the caller's own to the display named by DISPLAY (or
// `name`), with the survivable handling of a lost server, ready to send XTest
// events. Null on failure.
DisplayPtr openOwnInputDisplay(const char* name = nullptr);

// The connection every pointer and key action of the backend goes through:
// ":0.0" first, then the display named by DISPLAY. Opened on first use (once,
// however many tasks ask at the same moment) and kept; a connection whose
// server went away is dropped and the next call opens a new one.
class InputConnection {
 public:
  InputConnection() = default;
  // Left open: tasks may still be using it when the program ends.
  ~InputConnection() = default;
  InputConnection(const InputConnection&) = delete;
  InputConnection& operator=(const InputConnection&) = delete;

  // The connection, or null after writing "Could not open main display" on
  // standard error; the next call tries again.
  Display* display();

  // The connection as it is, without opening one: null when there is none
  // or its server went away.
  Display* current() const;

  // Closes the connection if there is one (its server still running).
  void close();

 private:
  // Taken to open or close; takes the lifecycle lock, and nothing else.
  std::mutex mutex_;
  std::atomic<Display*> display_{nullptr};
  // The lost-server flag of display_, set by its handler. A lost connection
  // is abandoned, never freed (another task may still be inside a call on
  // it), so every flag made stays too: one per server that went away.
  std::atomic<std::atomic<bool>*> lost_{nullptr};
  std::vector<std::shared_ptr<std::atomic<bool>>> flags_;  // guarded by mutex_
};

}  // namespace desk::x11
