// mutter's idle monitor: how long ago mutter handled the last input event.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>

namespace desk::gnome {

// The time since mutter handled its last input event, any device's (in whole
// milliseconds, as mutter counts it); nullopt with `error` set when the idle
// monitor did not answer.
std::optional<std::chrono::milliseconds> mutterIdleTime(sd_bus* bus, std::string& error);

}  // namespace desk::gnome
