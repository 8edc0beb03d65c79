// The limits measured beside the program: the same X work done in process on
// one kept connection, and the client windows a window manager lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

// Microseconds per operation, one sample per operation.
std::vector<double> openAndCloseDisplay(int count);
std::vector<double> warpAndSync(Display* display, int count);
std::vector<double> queryPointer(Display* display, int count);
std::vector<double> clickAndSync(Display* display, int count);

// Types `text` (printable ASCII) as the key route does: the key events of each
// character, each synced, with the random pause after every Shift event.
// Returns the elapsed seconds.
double typeAsciiInProcess(Display* display, const std::string& text);

// Types `codePoints` (all beyond ASCII) as the mapping route does, on the kept
// connection: the spare keycode rewritten, press and release, `pauseMs` after
// each. Returns the elapsed seconds.
double typeMappedInProcess(Display* display, const std::vector<char32_t>& codePoints,
                           double pauseMs);

// Top-level windows that ask a window manager to list them, each carrying a
// "_NET_WM_PID"; the last one mapped (and so the active one) carries
// `activePid`, the others pids of their own.
class ClientWindows {
 public:
  ClientWindows(int count, uint32_t activePid);
  ~ClientWindows();
  ClientWindows(const ClientWindows&) = delete;
  ClientWindows& operator=(const ClientWindows&) = delete;
  // True once the window manager lists all of them and the last one is active.
  [[nodiscard]] bool ready() const { return ready_; }
  // What the window manager showed at the last look.
  [[nodiscard]] const std::string& status() const { return status_; }

 private:
  Display* display_ = nullptr;
  bool ready_ = false;
  std::string status_;
};

// The reads of one active-window rectangle on one kept protocol connection,
// each round of independent requests sent together: the active window and the
// client list; the process ids; the tree, geometry, position and frame.
class KeptWindowReader {
 public:
  KeptWindowReader();
  ~KeptWindowReader();
  KeptWindowReader(const KeptWindowReader&) = delete;
  KeptWindowReader& operator=(const KeptWindowReader&) = delete;
  [[nodiscard]] bool ready() const;
  // x, y, w, h of the active window with its frame; all 0 on failure.
  std::vector<int32_t> activeRect();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
