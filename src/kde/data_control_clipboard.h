// The seat's clipboard through the wlroots clipboard-control protocol, which
// KWin offers to every client: what the layout cannot type is offered there
// and pasted, and the user's own clipboard is offered back afterwards. Once
// offered back it is deskhand's to serve whenever an application pastes, so a
// thread of its own serves it on a connection of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace desk::kde {

class DataControlClipboard {
 public:
  // Connects to the compositor WAYLAND_DISPLAY names; null, with `error` set,
  // where it offers no clipboard control.
  static std::unique_ptr<DataControlClipboard> open(std::string& error);
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // Offers `text`, calls `pressPaste` (on the clipboard's thread, while the
  // caller waits), serves what the focused application asks for, then offers
  // back the clipboard the user had, unless the user copied something
  // meanwhile. False (with `error`) when nothing was asked for in time.
  bool paste(const std::string& text, const std::function<bool()>& pressPaste, std::string& error,
             const std::function<bool()>& applicationsBehind);

  // True once the compositor closed the clipboard's connection.
  [[nodiscard]] bool lost() const;

 private:
  struct State;
  DataControlClipboard() = default;
  void serveUntilStopped();

  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace desk::kde
