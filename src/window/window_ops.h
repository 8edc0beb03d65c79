// Upper-layer window operations: the active window's process id and the
// rectangle of a window that belongs to a process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// An X11 protocol connection with its EWMH atoms interned, for window
// lookups. Closed when the object goes.
class EwmhConnection {
 public:
  struct State;
  // Connects to the display named by DISPLAY. On failure returns nothing and
  // puts the reason in `error`.
  static std::optional<EwmhConnection> open(std::string& error);
  EwmhConnection(EwmhConnection&&) noexcept;
  EwmhConnection& operator=(EwmhConnection&&) noexcept;
  ~EwmhConnection();
  State& state() { return *state_; }

 private:
  explicit EwmhConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct XidResult {
  uint32_t window = 0;                // 0 whenever there is an error
  std::optional<std::string> error;
};

struct BoundsResult {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
};

// The process id of the active window; 0 when there is none.
int32_t GetPID();

// The rectangle, frame included, of the first window in "_NET_CLIENT_LIST"
// whose "_NET_WM_PID" is `pid`. All zero when there is none; a failed lookup
// also writes one log line with the reason.
BoundsResult GetBounds(int32_t pid);

// Finds the window of `pid` through `xu`, or through a connection opened and
// closed for this lookup when `xu` is null.
XidResult GetXId(EwmhConnection* xu, int32_t pid);

// Walks "_NET_CLIENT_LIST" in order; the first window whose "_NET_WM_PID"
// equals `pid` wins. A listed window whose process id cannot be read ends the
// walk with that error.
XidResult GetXidFromPid(EwmhConnection& xu, int32_t pid);
