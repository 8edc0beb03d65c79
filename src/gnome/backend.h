// The GNOME backend: input, pointer position and screen geometry through
// mutter's remote-desktop interface.
#pragma once

#include <optional>
#include <string>

#include "desktop/session.h"

namespace desk::gnome {

// True when WAYLAND_DISPLAY names a compositor and a session bus is named.
bool probe();

// The providers, or nullopt when mutter's interface is not there; `note`
// tells what was found, or why it failed.
std::optional<desk::Providers> start(std::string& note);

}  // namespace desk::gnome
