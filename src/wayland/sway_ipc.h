// The window questions asked of sway through its IPC socket (SWAYSOCK).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace wl {

// The process id of the focused view; 0 when no view has the focus. A failure
// to ask sets `error` and answers 0.
int32_t swayFocusedPid(std::string& error);

// The shell of the focused view ("xdg_shell", "xwayland", ...); empty when no
// view has the focus, nullopt with `error` when sway could not be asked.
std::optional<std::string> swayFocusedShell(std::string& error);

// The rectangle (decorations included) of the first view of `pid` in the
// tree's order, or the reason there is none.
desk::WindowLookup swayWindowOfPid(int32_t pid);

// The raw JSON reply to one IPC message of `type`, or nullopt with `error`.
std::optional<std::string> swayRequest(uint32_t type, std::string& error);

}  // namespace wl
