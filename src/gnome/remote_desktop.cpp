#include "gnome/remote_desktop.h"

#include <algorithm>
#include <cstdarg>

namespace desk::gnome {
namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
// The pointer goes with each frame as metadata, not drawn into it.
constexpr uint32_t kCursorAsMetadata = 2;
// The axis NotifyPointerAxisDiscrete counts steps on.
constexpr uint32_t kVerticalAxis = 0;

std::optional<std::string> objectPathOf(dbus::MessagePtr reply, std::string& error) {
  if (!reply) return std::nullopt;
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) < 0) {
    error = "mutter answered no object path";
    return std::nullopt;
  }
  return std::string(path);
}

int onClosed(sd_bus_message*, void* flag, sd_bus_error*) {
  *static_cast<bool*>(flag) = true;
  return 0;
}

int onStreamAdded(sd_bus_message* message, void* node, sd_bus_error*) {
  uint32_t id = 0;
  if (sd_bus_message_read(message, "u", &id) >= 0) *static_cast<uint32_t*>(node) = id;
  return 0;
}

}  // namespace

std::optional<RemoteDesktopSession> RemoteDesktopSession::open(sd_bus* bus, std::string& error) {
  std::optional<std::vector<Monitor>> monitors = currentMonitors(bus, error);
  if (!monitors) return std::nullopt;
  std::optional<std::string> path = objectPathOf(
      dbus::callAndWait(bus, dbus::newCall(bus, kService, kPath, kService, "CreateSession").get(), error),
      error);
  if (!path) return std::nullopt;
  RemoteDesktopSession session(bus, *path);
  session.monitors_ = std::move(*monitors);
  if (!session.watchClosed()) {
    error = "the session's Closed signal could not be watched";
    return std::nullopt;
  }
  std::string streamError;
  const bool recorded = session.recordMonitors(streamError);
  std::string started;
  if (recorded && session.notify("Start", started, "")) return session;
  // mutter cannot start a screen cast without PipeWire; a session without one
  // still moves the pointer, by relative steps.
  std::optional<RemoteDesktopSession> plain;
  {
    std::optional<std::string> again = objectPathOf(
        dbus::callAndWait(bus, dbus::newCall(bus, kService, kPath, kService, "CreateSession").get(), error),
        error);
    if (!again) return std::nullopt;
    plain.emplace(RemoteDesktopSession(bus, *again));
  }
  plain->monitors_ = session.monitors_;
  if (!plain->watchClosed() || !plain->notify("Start", error, "")) return std::nullopt;
  error = "no screen cast (" + (recorded ? started : streamError) +
          "): the pointer moves by relative steps";
  return plain;
}

// A session that mutter still runs is stopped, so its devices go with it.
RemoteDesktopSession::~RemoteDesktopSession() {
  if (bus_ == nullptr || !closed_ || *closed_ || !alive_) return;
  std::string ignored;
  notify("Stop", ignored, "");
}

// The session is over when mutter closes it, and as far as this side goes
// when the monitors change: its streams record the monitors as they were.
bool RemoteDesktopSession::watchClosed() {
  sd_bus_slot* closed = nullptr;
  sd_bus_slot* changed = nullptr;
  if (sd_bus_match_signal(bus_, &closed, kService, path_.c_str(), kSession, "Closed", onClosed,
                          closed_.get()) < 0) {
    return false;
  }
  closedWatch_.reset(closed);
  if (sd_bus_match_signal(bus_, &changed, "org.gnome.Mutter.DisplayConfig",
                          "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                          "MonitorsChanged", onClosed, monitorsChanged_.get()) < 0) {
    return false;
  }
  monitorsWatch_.reset(changed);
  return true;
}

bool RemoteDesktopSession::recordMonitors(std::string& error) {
  std::optional<std::string> sessionId =
      dbus::stringProperty(bus_, kService, path_.c_str(), kSession, "SessionId", error);
  if (!sessionId) return false;
  dbus::MessagePtr create =
      dbus::newCall(bus_, kScreenCast, kScreenCastPath, kScreenCast, "CreateSession");
  if (!create || sd_bus_message_append(create.get(), "a{sv}", 1, "remote-desktop-session-id", "s",
                                       sessionId->c_str()) < 0) {
    error = "the screen-cast call could not be built";
    return false;
  }
  std::optional<std::string> castPath =
      objectPathOf(dbus::callAndWait(bus_, create.get(), error), error);
  if (!castPath) return false;
  screenCastPath_ = *castPath;
  for (const Monitor& monitor : monitors_) {
    dbus::MessagePtr record = dbus::newCall(bus_, kScreenCast, screenCastPath_.c_str(), kScreenCastSession,
                                "RecordMonitor");
    if (!record || sd_bus_message_append(record.get(), "sa{sv}", monitor.connector.c_str(), 1,
                                         "cursor-mode", "u", kCursorAsMetadata) < 0) {
      error = "the screen-cast call could not be built";
      return false;
    }
    std::optional<std::string> stream =
        objectPathOf(dbus::callAndWait(bus_, record.get(), error), error);
    if (!stream) return false;
    streams_.push_back(*stream);
    watchStreamNode(*stream);
  }
  return true;
}

// A stream's node is named once the session starts.
void RemoteDesktopSession::watchStreamNode(const std::string& stream) {
  auto node = std::make_unique<uint32_t>(0);
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus_, &slot, kScreenCast, stream.c_str(), kScreenCastStream,
                          "PipeWireStreamAdded", onStreamAdded, node.get()) >= 0) {
    nodeWatches_.emplace_back(slot);
  }
  nodes_.push_back(std::move(node));
}

std::vector<uint32_t> RemoteDesktopSession::streamNodes() const {
  std::vector<uint32_t> nodes;
  for (const auto& node : nodes_) nodes.push_back(*node);
  return nodes;
}

bool RemoteDesktopSession::notify(const char* member, std::string& error, const char* signature,
                                  ...) {
  dbus::MessagePtr call = dbus::newCall(bus_, kService, path_.c_str(), kSession, member);
  if (!call) {
    error = "the call could not be built";
    return false;
  }
  va_list args;
  va_start(args, signature);
  const int appended = sd_bus_message_appendv(call.get(), signature, args);
  va_end(args);
  if (appended < 0) {
    error = "the call could not be built";
    return false;
  }
  lastInputAt_ = std::chrono::steady_clock::now();
  if (!dbus::callAndWait(bus_, call.get(), error)) {
    alive_ = false;
    return false;
  }
  return true;
}

bool RemoteDesktopSession::moveTo(desk::Point to, std::string& error) {
  const Monitor* monitor = monitorAt(monitors_, to);
  if (monitor == nullptr || streams_.size() != monitors_.size()) {
    error = "no screen-cast stream to move the pointer through";
    return false;
  }
  const desk::Rect& a = monitor->area;
  // A point beyond the layout goes to the nearest edge of the monitor chosen.
  const double x = std::clamp(to.x, a.x, a.x + a.w - 1) - a.x;
  const double y = std::clamp(to.y, a.y, a.y + a.h - 1) - a.y;
  const auto index = static_cast<size_t>(monitor - monitors_.data());
  return notify("NotifyPointerMotionAbsolute", error, "sdd", streams_[index].c_str(), x, y);
}

bool RemoteDesktopSession::moveBy(double dx, double dy, std::string& error) {
  return notify("NotifyPointerMotionRelative", error, "dd", dx, dy);
}

bool RemoteDesktopSession::button(uint32_t evdevButton, bool down, std::string& error) {
  return notify("NotifyPointerButton", error, "ib", static_cast<int32_t>(evdevButton),
                static_cast<int>(down));
}

bool RemoteDesktopSession::wheel(int32_t steps, std::string& error) {
  return notify("NotifyPointerAxisDiscrete", error, "ui", kVerticalAxis, steps);
}

bool RemoteDesktopSession::keysym(uint32_t keysym, bool down, std::string& error) {
  return notify("NotifyKeyboardKeysym", error, "ub", keysym, static_cast<int>(down));
}

bool RemoteDesktopSession::keycode(uint32_t evdevCode, bool down, std::string& error) {
  return notify("NotifyKeyboardKeycode", error, "ub", evdevCode, static_cast<int>(down));
}

}  // namespace desk::gnome
