// The clipboard of a remote-desktop session: what the layout cannot type is
// offered there and pasted, and the user's own clipboard is offered back
// afterwards. mutter asks for the bytes by signal whenever an application
// pastes, so what is offered must be served for as long as it is offered.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dbus/session_bus.h"
#include "desktop/clipboard_paste.h"

namespace desk::gnome {

// Not thread-safe: its owner serialises use, including serve().
class RemoteClipboard final : public desk::ClipboardRoute {
 public:
  using Contents = desk::ClipboardContents;

  // The session at `path` on `bus`, which must outlive this.
  RemoteClipboard(sd_bus* bus, std::string path);
  RemoteClipboard(const RemoteClipboard&) = delete;
  RemoteClipboard& operator=(const RemoteClipboard&) = delete;

  // Turns the session's clipboard on and watches its signals; false (with
  // `error`) when mutter refuses.
  bool enable(std::string& error);

  // Offers `text`, calls `pressPaste`, serves what the focused application
  // asks for, then offers back the clipboard the user had, unless the user
  // copied something meanwhile. False (with `error`) when nothing was asked
  // for within the wait: the text did not arrive.
  bool paste(const std::string& text, const std::function<bool()>& pressPaste, std::string& error,
             const std::function<bool()>& applicationsBehind);

  // Serves requests that arrived with the last messages the bus took in.
  void serve();

  // The route the paste sequence takes.
  bool catchUp() override;
  [[nodiscard]] Holder holder() const override;
  Contents readUsers() override;
  [[nodiscard]] const Contents& offered() const override { return offered_; }
  bool offer(const Contents& contents, std::string& error) override;
  void offerNothing() override;
  void settleOffer() override;
  void serveFor(std::chrono::steady_clock::time_point until, std::chrono::milliseconds quiet) override;
  [[nodiscard]] size_t served() const override { return served_; }
  [[nodiscard]] bool changedSinceOffer() const override { return changedSinceOffer_; }

  // Whether something is on offer, which applications may ask for at any time.
  [[nodiscard]] bool offering() const { return !offered_.empty(); }

 private:
  static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*);
  static int onTransfer(sd_bus_message* message, void* self, sd_bus_error*);

  void roundTrip();
  void write(uint32_t serial, const std::string& mimeType);
  bool call(const char* member, std::string& error, const char* signature, ...);

  sd_bus* bus_;
  std::string path_;
  std::vector<dbus::SlotPtr> watches_;
  bool enabled_ = false;
  // What the user's clipboard holds, when another client owns it.
  std::vector<std::string> usersTypes_;
  bool sessionOwns_ = false;
  // Set when the clipboard changed hands since our last offer.
  bool changedSinceOffer_ = false;
  Contents offered_;
  std::vector<std::pair<std::string, uint32_t>> requests_;
  size_t served_ = 0;
};

}  // namespace desk::gnome
