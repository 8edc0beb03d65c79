// The monitors as mutter lays them out, from org.gnome.Mutter.DisplayConfig.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/capabilities.h"

namespace desk::gnome {

// A monitor's connector (what a screen-cast stream records) and where it sits
// in the layout, in logical pixels.
struct Monitor {
  std::string connector;
  desk::Rect area;
  bool operator==(const Monitor&) const = default;
};

// The monitors in use, one per logical monitor; nullopt with `error` set when
// mutter does not answer.
std::optional<std::vector<Monitor>> currentMonitors(sd_bus* bus, std::string& error);

// The smallest rectangle holding every monitor, from the origin.
desk::Size unionOf(const std::vector<Monitor>& monitors);

// The monitor holding `point` (nearest the end of the list when none does:
// a point beyond the layout goes to the last monitor's edge).
const Monitor* monitorAt(const std::vector<Monitor>& monitors, desk::Point point);

}  // namespace desk::gnome
