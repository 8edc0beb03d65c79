#include "kde/layout_index.h"

#include <string>

namespace desk::kde {
namespace {

constexpr const char* kService = "org.kde.keyboard";
constexpr const char* kPath = "/Layouts";
constexpr const char* kInterface = "org.kde.KeyboardLayouts";
constexpr uint64_t kCallTimeoutMs = 1000;

}  // namespace

LayoutIndex::LayoutIndex() {
  std::string error;
  bus_ = dbus::openSessionBus(kCallTimeoutMs, error);
  if (!bus_) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus_.get(), &slot, kService, kPath, kInterface, "layoutChanged",
                          onChanged, this) >= 0) {
    changed_.reset(slot);
  }
  if (sd_bus_match_signal(bus_.get(), &slot, kService, kPath, kInterface, "layoutListChanged",
                          onListChanged, this) >= 0) {
    listChanged_.reset(slot);
  }
}

uint32_t LayoutIndex::current() {
  if (!bus_) return 0;
  while (sd_bus_process(bus_.get(), nullptr) > 0) {
  }
  if (stale_) ask();
  return index_;
}

// Without the service (one layout only) the first layout is the one.
void LayoutIndex::ask() {
  stale_ = false;
  std::string error;
  dbus::MessagePtr reply = dbus::callAndWait(
      bus_.get(), dbus::newCall(bus_.get(), kService, kPath, kInterface, "getLayout").get(), error);
  uint32_t index = 0;
  if (!reply || sd_bus_message_read(reply.get(), "u", &index) < 0) index = 0;
  index_ = index;
}

int LayoutIndex::onChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& layouts = *static_cast<LayoutIndex*>(self);
  uint32_t index = 0;
  if (sd_bus_message_read(message, "u", &index) > 0) {
    layouts.index_ = index;
    layouts.stale_ = false;
  }
  return 0;
}

// Layouts added or removed renumber them.
int LayoutIndex::onListChanged(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<LayoutIndex*>(self)->stale_ = true;
  return 0;
}

}  // namespace desk::kde
