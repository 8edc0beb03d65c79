#include "dbus/session_bus.h"

#include <cstdlib>
#include <cstring>

namespace desk::dbus {

std::string BusError::describe(int code) const {
  if (sd_bus_error_is_set(&error_)) {
    std::string text = error_.name;
    if (error_.message != nullptr) text += std::string(": ") + error_.message;
    return text;
  }
  return std::strerror(code < 0 ? -code : code);
}

BusPtr openSessionBus(uint64_t timeoutMs, std::string& error) {
  sd_bus* raw = nullptr;
  const int opened = sd_bus_open_user(&raw);
  BusPtr bus(raw);
  if (opened < 0) {
    error = std::string("no session bus: ") + std::strerror(-opened);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus.get(), timeoutMs * 1000);
  return bus;
}

MessagePtr newCall(sd_bus* bus, const char* destination, const char* path,
                   const char* interface, const char* member) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) {
    return nullptr;
  }
  return MessagePtr(raw);
}

MessagePtr callAndWait(sd_bus* bus, sd_bus_message* call, std::string& error) {
  if (call == nullptr) {
    error = "the call could not be built";
    return nullptr;
  }
  BusError failure;
  sd_bus_message* reply = nullptr;
  const int sent = sd_bus_call(bus, call, 0, failure.get(), &reply);
  if (sent < 0) {
    error = failure.describe(sent);
    return nullptr;
  }
  return MessagePtr(reply);
}

std::optional<std::string> stringProperty(sd_bus* bus, const char* destination, const char* path,
                                          const char* interface, const char* member,
                                          std::string& error) {
  BusError failure;
  char* raw = nullptr;
  const int got =
      sd_bus_get_property_string(bus, destination, path, interface, member, failure.get(), &raw);
  if (got < 0) {
    error = failure.describe(got);
    return std::nullopt;
  }
  std::string value(raw);
  std::free(raw);
  return value;
}

std::optional<int32_t> intProperty(sd_bus* bus, const char* destination, const char* path,
                                   const char* interface, const char* member, std::string& error) {
  BusError failure;
  int32_t value = 0;
  const int got = sd_bus_get_property_trivial(bus, destination, path, interface, member,
                                              failure.get(), 'i', &value);
  if (got < 0) {
    error = failure.describe(got);
    return std::nullopt;
  }
  return value;
}

}  // namespace desk::dbus
