#include "gnome/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <optional>
#include <thread>

#include "base/unique_fd.h"

namespace desk::gnome {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

// After an offer, before the keystroke: mutter's own request for a copy.
constexpr milliseconds kOfferSettle{20};

// The fd a reply carries, duplicated (the message owns its own).
int fdOf(sd_bus_message* reply) {
  int fd = -1;
  if (reply == nullptr || sd_bus_message_read(reply, "h", &fd) < 0) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

std::vector<std::string> mimeTypesOf(sd_bus_message* m, bool& sessionIsOwner) {
  std::vector<std::string> types;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return types;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) break;
    const std::string_view name(key);
    const char* contents = nullptr;
    if (name == "mime-types" && sd_bus_message_peek_type(m, nullptr, &contents) > 0 &&
        contents != nullptr && sd_bus_message_enter_container(m, 'v', contents) > 0) {
      // mutter 43 wraps the list in a structure: "(as)"; "as" is read too.
      const bool wrapped = std::string_view(contents) == "(as)";
      if (!wrapped || sd_bus_message_enter_container(m, 'r', "as") > 0) {
        if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
          const char* type = nullptr;
          while (sd_bus_message_read(m, "s", &type) > 0) types.emplace_back(type);
          sd_bus_message_exit_container(m);
        }
        if (wrapped) sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else if (name == "session-is-owner" && sd_bus_message_enter_container(m, 'v', "b") > 0) {
      int owner = 0;
      if (sd_bus_message_read(m, "b", &owner) > 0) sessionIsOwner = owner != 0;
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return types;
}

}  // namespace

RemoteClipboard::RemoteClipboard(sd_bus* bus, std::string path)
    : bus_(bus), path_(std::move(path)) {}

bool RemoteClipboard::enable(std::string& error) {
  if (enabled_) return true;
  const std::pair<const char*, sd_bus_message_handler_t> signals[] = {
      {"SelectionOwnerChanged", onOwnerChanged}, {"SelectionTransfer", onTransfer}};
  for (const auto& [member, handler] : signals) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_, &slot, kService, path_.c_str(), kSession, member, handler,
                            this) < 0) {
      error = "the clipboard's signals could not be watched";
      return false;
    }
    watches_.emplace_back(slot);
  }
  if (!call("EnableClipboard", error, "a{sv}", 0)) return false;
  enabled_ = true;
  // The owner as it is now comes as a signal.
  serveFor(Clock::now(), milliseconds(0));
  return true;
}

int RemoteClipboard::onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  auto& clipboard = *static_cast<RemoteClipboard*>(self);
  bool sessionIsOwner = false;
  std::vector<std::string> types = mimeTypesOf(message, sessionIsOwner);
  clipboard.sessionOwns_ = sessionIsOwner;
  if (!sessionIsOwner) {
    clipboard.usersTypes_ = std::move(types);
    clipboard.changedSinceOffer_ = true;
  }
  return 0;
}

int RemoteClipboard::onTransfer(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* type = nullptr;
  uint32_t serial = 0;
  if (sd_bus_message_read(message, "su", &type, &serial) > 0) {
    static_cast<RemoteClipboard*>(self)->requests_.emplace_back(type, serial);
  }
  return 0;
}

bool RemoteClipboard::paste(const std::string& text, const std::function<bool()>& pressPaste,
                            std::string& error, const std::function<bool()>& applicationsBehind) {
  return enable(error) && pasteThrough(*this, text, pressPaste, error, applicationsBehind);
}

// A copy the user made just before is known to mutter, but its signal may
// still be on the way: a round trip brings it in.
bool RemoteClipboard::catchUp() {
  roundTrip();
  return true;
}

desk::ClipboardRoute::Holder RemoteClipboard::holder() const {
  if (sessionOwns_) return Holder::us;
  return usersTypes_.empty() ? Holder::nobody : Holder::user;
}

// mutter keeps a copy of every new owner's text and asks for it at once: that
// request is served before the keystroke, so that only the application's
// count as the paste (one answered in its place would let the clipboard be
// given back before the application asked, and it would paste that).
void RemoteClipboard::settleOffer() {
  roundTrip();
  serveFor(Clock::now() + kOfferSettle, kOfferSettle);
}

// mutter takes no offer of no types; an empty text pastes as nothing, and the
// text typed does not stay behind.
void RemoteClipboard::offerNothing() {
  std::string ignored;
  Contents empty;
  for (const auto& [type, bytes] : offered_) empty[type] = "";
  offer(empty, ignored);
}

// Whatever mutter sent before answering a call has then been taken in.
void RemoteClipboard::roundTrip() {
  std::string ignored;
  dbus::stringProperty(bus_, kService, path_.c_str(), kSession, "SessionId", ignored);
  serveFor(Clock::now(), milliseconds(0));
}

RemoteClipboard::Contents RemoteClipboard::readUsers() {
  return readEveryType(usersTypes_, [&](const std::string& type) {
    dbus::MessagePtr call = dbus::newCall(bus_, kService, path_.c_str(), kSession, "SelectionRead");
    if (!call || sd_bus_message_append(call.get(), "s", type.c_str()) < 0) return -1;
    std::string error;
    dbus::MessagePtr reply = dbus::callAndWait(bus_, call.get(), error);
    return fdOf(reply.get());
  });
}

bool RemoteClipboard::offer(const Contents& contents, std::string& error) {
  dbus::MessagePtr call = dbus::newCall(bus_, kService, path_.c_str(), kSession, "SetSelection");
  bool built = call && sd_bus_message_open_container(call.get(), 'a', "{sv}") >= 0 &&
               sd_bus_message_open_container(call.get(), 'e', "sv") >= 0 &&
               sd_bus_message_append(call.get(), "s", "mime-types") >= 0 &&
               sd_bus_message_open_container(call.get(), 'v', "as") >= 0 &&
               sd_bus_message_open_container(call.get(), 'a', "s") >= 0;
  for (const auto& [type, bytes] : contents) {
    built = built && sd_bus_message_append(call.get(), "s", type.c_str()) >= 0;
  }
  built = built && sd_bus_message_close_container(call.get()) >= 0 &&
          sd_bus_message_close_container(call.get()) >= 0 &&
          sd_bus_message_close_container(call.get()) >= 0 &&
          sd_bus_message_close_container(call.get()) >= 0;
  if (!built) {
    error = "the clipboard offer could not be built";
    return false;
  }
  // Signals of earlier changes still queued are not the user's answer to this offer.
  serveFor(Clock::now(), milliseconds(0));
  offered_ = contents;
  if (!dbus::callAndWait(bus_, call.get(), error)) return false;
  changedSinceOffer_ = false;
  sessionOwns_ = true;
  return true;
}

void RemoteClipboard::serve() {
  std::vector<std::pair<std::string, uint32_t>> requests;
  requests.swap(requests_);
  for (const auto& [type, serial] : requests) write(serial, type);
}

void RemoteClipboard::write(uint32_t serial, const std::string& mimeType) {
  std::string error;
  dbus::MessagePtr call = dbus::newCall(bus_, kService, path_.c_str(), kSession, "SelectionWrite");
  if (!call || sd_bus_message_append(call.get(), "u", serial) < 0) return;
  dbus::MessagePtr reply = dbus::callAndWait(bus_, call.get(), error);
  bool written = false;
  {
    const UniqueFd fd(fdOf(reply.get()));
    const auto bytes = offered_.find(mimeType);
    written = fd.get() >= 0 && bytes != offered_.end() &&
              writeAll(fd.get(), bytes->second, Clock::now() + kClipboardWriteWait);
  }
  this->call("SelectionWriteDone", error, "ub", serial, static_cast<int>(written));
  ++served_;
}

void RemoteClipboard::serveFor(Clock::time_point until, milliseconds quiet) {
  Clock::time_point lastServed{};
  for (;;) {
    int processed = 0;
    while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (!requests_.empty()) {
      serve();
      lastServed = Clock::now();
      continue;
    }
    if (processed < 0) return;
    Clock::time_point deadline = until;
    if (lastServed != Clock::time_point{}) deadline = std::min(until, lastServed + quiet);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    sd_bus_wait(bus_, static_cast<uint64_t>(left.count()));
  }
}

bool RemoteClipboard::call(const char* member, std::string& error, const char* signature, ...) {
  dbus::MessagePtr message = dbus::newCall(bus_, kService, path_.c_str(), kSession, member);
  if (!message) return false;
  va_list args;
  va_start(args, signature);
  const int appended = sd_bus_message_appendv(message.get(), signature, args);
  va_end(args);
  return appended >= 0 && dbus::callAndWait(bus_, message.get(), error) != nullptr;
}

}  // namespace desk::gnome
