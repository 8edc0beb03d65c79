#include "gnome/idle_monitor.h"

#include "dbus/session_bus.h"

namespace desk::gnome {

std::optional<std::chrono::milliseconds> mutterIdleTime(sd_bus* bus, std::string& error) {
  dbus::MessagePtr call =
      dbus::newCall(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                    "org.gnome.Mutter.IdleMonitor", "GetIdletime");
  if (!call) {
    error = "the call could not be built";
    return std::nullopt;
  }
  dbus::MessagePtr reply = dbus::callAndWait(bus, call.get(), error);
  if (!reply) return std::nullopt;
  uint64_t idle = 0;
  if (const int read = sd_bus_message_read(reply.get(), "t", &idle); read <= 0) {
    error = "mutter's idle monitor answered no time";
    return std::nullopt;
  }
  return std::chrono::milliseconds(idle);
}

}  // namespace desk::gnome
