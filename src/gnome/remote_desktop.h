// One remote-desktop session of mutter's, with a screen-cast stream per
// monitor tied to it: absolute motion goes through the stream of the monitor
// that holds the point, in that monitor's coordinates.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/capabilities.h"
#include "dbus/session_bus.h"
#include "gnome/display_config.h"

namespace desk::gnome {

class RemoteDesktopSession {
 public:
  // Creates and starts a session on `bus`, which must outlive it; nullopt
  // with `error` set when mutter refuses. Without a stream (no PipeWire in
  // the session) absolute motion is made of relative steps.
  static std::optional<RemoteDesktopSession> open(sd_bus* bus, std::string& error);

  RemoteDesktopSession(RemoteDesktopSession&&) noexcept = default;
  RemoteDesktopSession& operator=(RemoteDesktopSession&&) noexcept = default;
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;
  // Stops the session, where it still runs.
  ~RemoteDesktopSession();

  // False once mutter closed the session, the monitors changed or a call
  // failed; the owner then opens a new one.
  [[nodiscard]] bool alive() const {
    return alive_ && closed_ && !*closed_ && monitorsChanged_ && !*monitorsChanged_;
  }
  [[nodiscard]] const std::vector<Monitor>& monitors() const { return monitors_; }
  [[nodiscard]] bool hasStreams() const { return !streams_.empty(); }
  // Each stream's PipeWire node, in the order of monitors(); 0 until mutter
  // named it (after Start, on the bus).
  [[nodiscard]] std::vector<uint32_t> streamNodes() const;

  // Each returns once mutter has taken the call in, which comes before its
  // input thread makes an event of it; false (with `error`) when it did not.
  bool moveTo(desk::Point to, std::string& error);
  bool moveBy(double dx, double dy, std::string& error);
  bool button(uint32_t evdevButton, bool down, std::string& error);
  bool wheel(int32_t steps, std::string& error);
  bool keysym(uint32_t keysym, bool down, std::string& error);
  bool keycode(uint32_t evdevCode, bool down, std::string& error);

  [[nodiscard]] const std::string& path() const { return path_; }
  // When the latest of the calls above went out.
  [[nodiscard]] std::chrono::steady_clock::time_point lastInputAt() const { return lastInputAt_; }

 private:
  RemoteDesktopSession(sd_bus* bus, std::string path) : bus_(bus), path_(std::move(path)) {}
  bool recordMonitors(std::string& error);
  bool watchClosed();
  void watchStreamNode(const std::string& stream);
  // Sends a call to the session with its arguments; marks the session dead on
  // failure.
  bool notify(const char* member, std::string& error, const char* signature, ...);

  sd_bus* bus_ = nullptr;
  std::string path_;
  std::string screenCastPath_;
  std::vector<Monitor> monitors_;
  // The stream of each monitor, in the order of monitors_.
  std::vector<std::string> streams_;
  // Heap-held so the signal handlers' pointers survive a move.
  std::vector<std::unique_ptr<uint32_t>> nodes_;
  std::vector<dbus::SlotPtr> nodeWatches_;
  dbus::SlotPtr closedWatch_;
  dbus::SlotPtr monitorsWatch_;
  // Heap-held so the signal handlers' pointers survive a move.
  std::unique_ptr<bool> closed_ = std::make_unique<bool>(false);
  std::unique_ptr<bool> monitorsChanged_ = std::make_unique<bool>(false);
  bool alive_ = true;
  std::chrono::steady_clock::time_point lastInputAt_;
};

}  // namespace desk::gnome
