// The KDE Plasma backend: input and screen geometry through KWin's fake-input
// protocol.
#pragma once

#include <optional>
#include <string>

#include "desktop/session.h"

namespace desk::kde {

// True when WAYLAND_DISPLAY names a compositor.
bool probe();

// The providers, or nullopt where KWin's fake input is not offered; `note`
// tells what was found, or why it failed (with the fix where deskhand lacks
// KWin's authorisation).
std::optional<desk::Providers> start(std::string& note);

}  // namespace desk::kde
