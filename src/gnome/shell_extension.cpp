#include "gnome/shell_extension.h"

#include "dbus/session_bus.h"

namespace desk::gnome {
namespace {

// The extension exports its object on GNOME Shell's own connection.
constexpr const char* kService = "org.gnome.Shell";
constexpr const char* kPath = "/io/github/deskhand/Shell";
constexpr const char* kInterface = "io.github.deskhand.Shell1";

dbus::MessagePtr ask(sd_bus* bus, const char* member, std::string& error, std::optional<int32_t> pid = {}) {
  dbus::MessagePtr call = dbus::newCall(bus, kService, kPath, kInterface, member);
  if (call && pid && sd_bus_message_append(call.get(), "i", *pid) < 0) call.reset();
  return dbus::callAndWait(bus, call.get(), error);
}

}  // namespace

std::optional<FocusedWindow> focusedWindow(sd_bus* bus, std::string& error) {
  dbus::MessagePtr reply = ask(bus, "FocusedWindow", error);
  FocusedWindow found;
  desk::Rect& r = found.frame;
  if (!reply || sd_bus_message_read(reply.get(), "iiiii", &r.x, &r.y, &r.w, &r.h, &found.pid) < 0) {
    if (error.empty()) error = "the extension's answer could not be read";
    return std::nullopt;
  }
  return found;
}

std::optional<desk::Rect> windowOfProcess(sd_bus* bus, int32_t pid, std::string& error) {
  dbus::MessagePtr reply = ask(bus, "WindowOfProcess", error, pid);
  desk::Rect r;
  if (!reply || sd_bus_message_read(reply.get(), "iiii", &r.x, &r.y, &r.w, &r.h) < 0) {
    if (error.empty()) error = "the extension's answer could not be read";
    return std::nullopt;
  }
  return r;
}

std::optional<desk::Point> shellPointer(sd_bus* bus, std::string& error) {
  dbus::MessagePtr reply = ask(bus, "Pointer", error);
  desk::Point p;
  if (!reply || sd_bus_message_read(reply.get(), "ii", &p.x, &p.y) < 0) {
    if (error.empty()) error = "the extension's answer could not be read";
    return std::nullopt;
  }
  return p;
}

std::optional<FocusedApplication> focusedApplication(sd_bus* bus, std::string& error) {
  dbus::MessagePtr reply = ask(bus, "FocusedApplication", error);
  const char* desktopId = nullptr;
  const char* windowClass = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "ss", &desktopId, &windowClass) < 0) {
    if (error.empty()) error = "the extension's answer could not be read";
    return std::nullopt;
  }
  return FocusedApplication{desktopId, windowClass};
}

std::optional<uint32_t> keyboardLayoutGroup(sd_bus* bus, std::string& error) {
  dbus::MessagePtr reply = ask(bus, "KeyboardLayoutGroup", error);
  int32_t group = -1;
  if (!reply || sd_bus_message_read(reply.get(), "i", &group) < 0) {
    if (error.empty()) error = "the extension's answer could not be read";
    return std::nullopt;
  }
  if (group < 0) return std::nullopt;
  return static_cast<uint32_t>(group);
}

bool keysPassedOn(sd_bus* bus, std::string& error) {
  return ask(bus, "KeysPassedOn", error) != nullptr;
}

std::optional<bool> commitText(sd_bus* bus, const std::string& text, bool awaitField,
                               std::string& error) {
  dbus::MessagePtr call = dbus::newCall(bus, kService, kPath, kInterface, "CommitText");
  if (call && sd_bus_message_append(call.get(), "sb", text.c_str(), static_cast<int>(awaitField)) < 0)
    call.reset();
  dbus::MessagePtr reply = dbus::callAndWait(bus, call.get(), error);
  int taken = 0;
  if (!reply || sd_bus_message_read(reply.get(), "b", &taken) < 0) {
    if (error.empty()) error = "the extension's answer could not be read";
    return std::nullopt;
  }
  return taken != 0;
}

}  // namespace desk::gnome
