// Which window belongs to a process, by the window manager's client list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace x11 {

struct WindowSearch {
  uint32_t window = 0;  // 0 whenever there is an error
  std::optional<std::string> error;
};

// The first window in "_NET_CLIENT_LIST" whose "_NET_WM_PID" is `pid`, or the
// reason there is none ("failed to find a window with a matching pid." when
// the list has no such window). Asks over a protocol connection kept for the
// life of the process (setting one up with its atoms costs more than the whole
// lookup), replaced when it breaks or when DISPLAY names another display.
WindowSearch findWindowOfProcess(int32_t pid);

}  // namespace x11
