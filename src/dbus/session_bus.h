// The session bus as deskhand uses it: one connection, method calls bounded in
// time, failures as values with the bus's own error text.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

namespace desk::dbus {

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// An sd_bus_error that frees itself.
class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }
  // "name: message", or the errno text of `code` when the bus gave none.
  [[nodiscard]] std::string describe(int code) const;

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The user's session bus, with every method call bounded by `timeoutMs` so a
// hung peer cannot hold a request. Null, with `error` set, when there is none.
BusPtr openSessionBus(uint64_t timeoutMs, std::string& error);

// A method call made and sent; null when the message could not be built.
MessagePtr newCall(sd_bus* bus, const char* destination, const char* path,
                   const char* interface, const char* member);

// Sends `call` and waits for its reply; null with `error` set on failure.
MessagePtr callAndWait(sd_bus* bus, sd_bus_message* call, std::string& error);

// A string or int32 property; nullopt with `error` set on failure.
std::optional<std::string> stringProperty(sd_bus* bus, const char* destination, const char* path,
                                          const char* interface, const char* member,
                                          std::string& error);
std::optional<int32_t> intProperty(sd_bus* bus, const char* destination, const char* path,
                                   const char* interface, const char* member, std::string& error);

}  // namespace desk::dbus
