// Which of the keyboard's layouts KWin types with now. A client without a
// focused window is told no layout switch over Wayland; KWin announces each
// on the session bus, where it offers several layouts.
#pragma once

#include <cstdint>

#include "dbus/session_bus.h"

namespace desk::kde {

class LayoutIndex {
 public:
  // Watches the session bus; with none, or with one layout, the index is 0.
  LayoutIndex();
  // The current layout (the keymap's group), taking in the switches
  // announced so far without waiting for more.
  uint32_t current();

 private:
  static int onChanged(sd_bus_message* message, void* self, sd_bus_error*);
  static int onListChanged(sd_bus_message* message, void* self, sd_bus_error*);
  void ask();

  dbus::BusPtr bus_;
  dbus::SlotPtr changed_;
  dbus::SlotPtr listChanged_;
  uint32_t index_ = 0;
  bool stale_ = true;
};

}  // namespace desk::kde
