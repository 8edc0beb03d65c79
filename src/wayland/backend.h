// The Wayland backend: input, pointer position and screen geometry from the
// compositor (wayland_desktop.h), windows from sway's IPC where sway runs.
#pragma once

#include <optional>
#include <string>

#include "desktop/session.h"

namespace desk::wl {

// True when WAYLAND_DISPLAY names a compositor.
bool probe();

// The providers, or nullopt when the compositor lacks what input needs;
// `note` tells what was found, or why it failed.
std::optional<desk::Providers> start(std::string& note);

}  // namespace desk::wl
