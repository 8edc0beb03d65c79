// GetCurrentState's reply is one deep structure; only the current mode of
// each monitor and the logical monitors' positions and scales matter here.
#include "gnome/display_config.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "dbus/session_bus.h"

namespace desk::gnome {
namespace {

constexpr const char* kService = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
// In the logical layout mode a monitor's size in the layout is its mode's
// size divided by its scale; in the physical one it is the mode's size.
constexpr uint32_t kLogicalLayout = 1;

// sd-bus readers return <0 on failure, 0 at the end of a container.
bool ok(int result) { return result >= 0; }

// Reads an a{sv} of which only `wanted` matters, as `type` (one basic type).
template <typename T>
bool readDictEntry(sd_bus_message* m, const char* wanted, char type, T& value) {
  if (!ok(sd_bus_message_enter_container(m, 'a', "{sv}"))) return false;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if (!ok(sd_bus_message_read(m, "s", &key))) return false;
    const char contents[2] = {type, '\0'};
    if (std::string_view(key) == wanted &&
        sd_bus_message_enter_container(m, 'v', contents) > 0) {
      if (!ok(sd_bus_message_read_basic(m, type, &value))) return false;
      if (!ok(sd_bus_message_exit_container(m))) return false;
    } else if (!ok(sd_bus_message_skip(m, "v"))) {
      return false;
    }
    if (!ok(sd_bus_message_exit_container(m))) return false;
  }
  return ok(entered) && ok(sd_bus_message_exit_container(m));
}

// connector → the current mode's width and height.
bool readMonitors(sd_bus_message* m, std::map<std::string, desk::Size>& modes) {
  if (!ok(sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})"))) return false;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    if (!ok(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial))) return false;
    const std::string name = connector;
    if (!ok(sd_bus_message_enter_container(m, 'a', "(siiddada{sv})"))) return false;
    int mode = 0;
    while ((mode = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
      const char* id = nullptr;
      int32_t w = 0, h = 0;
      double refresh = 0, preferredScale = 0;
      if (!ok(sd_bus_message_read(m, "siidd", &id, &w, &h, &refresh, &preferredScale))) return false;
      if (!ok(sd_bus_message_skip(m, "ad"))) return false;
      int current = 0;
      if (!readDictEntry(m, "is-current", 'b', current)) return false;
      if (current) modes[name] = desk::Size{w, h};
      if (!ok(sd_bus_message_exit_container(m))) return false;
    }
    if (!ok(mode) || !ok(sd_bus_message_exit_container(m))) return false;
    if (!ok(sd_bus_message_skip(m, "a{sv}")) || !ok(sd_bus_message_exit_container(m))) return false;
  }
  return ok(entered) && ok(sd_bus_message_exit_container(m));
}

struct LogicalMonitor {
  desk::Point origin;
  double scale = 1;
  uint32_t transform = 0;
  std::string connector;
};

bool readLogicalMonitors(sd_bus_message* m, std::vector<LogicalMonitor>& logical) {
  if (!ok(sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})"))) return false;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    LogicalMonitor one;
    int primary = 0;
    if (!ok(sd_bus_message_read(m, "iidub", &one.origin.x, &one.origin.y, &one.scale,
                                &one.transform, &primary))) {
      return false;
    }
    if (!ok(sd_bus_message_enter_container(m, 'a', "(ssss)"))) return false;
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    int read = 0;
    while ((read = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial)) > 0) {
      // A mirrored logical monitor lists several; the first one serves.
      if (one.connector.empty()) one.connector = connector;
    }
    if (!ok(read) || !ok(sd_bus_message_exit_container(m))) return false;
    if (!ok(sd_bus_message_skip(m, "a{sv}")) || !ok(sd_bus_message_exit_container(m))) return false;
    logical.push_back(std::move(one));
  }
  return ok(entered) && ok(sd_bus_message_exit_container(m));
}

desk::Rect areaOf(const LogicalMonitor& logical, desk::Size mode, uint32_t layoutMode) {
  // Transforms 1, 3, 5 and 7 turn the monitor a quarter.
  if (logical.transform % 2 == 1) std::swap(mode.w, mode.h);
  if (layoutMode == kLogicalLayout && logical.scale > 0) {
    mode.w = static_cast<int32_t>(std::lround(mode.w / logical.scale));
    mode.h = static_cast<int32_t>(std::lround(mode.h / logical.scale));
  }
  return desk::Rect{logical.origin.x, logical.origin.y, mode.w, mode.h};
}

}  // namespace

std::optional<std::vector<Monitor>> currentMonitors(sd_bus* bus, std::string& error) {
  dbus::MessagePtr reply = dbus::callAndWait(
      bus, dbus::newCall(bus, kService, kPath, kService, "GetCurrentState").get(), error);
  if (!reply) return std::nullopt;
  sd_bus_message* m = reply.get();
  uint32_t serial = 0;
  std::map<std::string, desk::Size> modes;
  std::vector<LogicalMonitor> logical;
  uint32_t layoutMode = kLogicalLayout;
  if (!ok(sd_bus_message_read(m, "u", &serial)) || !readMonitors(m, modes) ||
      !readLogicalMonitors(m, logical) || !readDictEntry(m, "layout-mode", 'u', layoutMode)) {
    error = "mutter's display configuration could not be read";
    return std::nullopt;
  }
  std::vector<Monitor> monitors;
  for (const LogicalMonitor& one : logical) {
    const auto mode = modes.find(one.connector);
    if (mode == modes.end()) continue;
    monitors.push_back(Monitor{one.connector, areaOf(one, mode->second, layoutMode)});
  }
  return monitors;
}

desk::Size unionOf(const std::vector<Monitor>& monitors) {
  desk::Size size;
  for (const Monitor& monitor : monitors) {
    size.w = std::max(size.w, monitor.area.x + monitor.area.w);
    size.h = std::max(size.h, monitor.area.y + monitor.area.h);
  }
  return size;
}

const Monitor* monitorAt(const std::vector<Monitor>& monitors, desk::Point point) {
  for (const Monitor& monitor : monitors) {
    const desk::Rect& a = monitor.area;
    if (point.x >= a.x && point.x < a.x + a.w && point.y >= a.y && point.y < a.y + a.h) {
      return &monitor;
    }
  }
  return monitors.empty() ? nullptr : &monitors.back();
}

}  // namespace desk::gnome
