// The questions asked of sway through its IPC socket (SWAYSOCK), over one
// connection kept while sway keeps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "desktop/capabilities.h"

namespace desk::wl {

// True when SWAYSOCK names sway's IPC socket.
bool swayRuns();

class SwayIpc {
 public:
  // The process id of the focused view; 0 when no view has the focus. A
  // failure to ask sets `error` and answers 0.
  int32_t focusedPid(std::string& error);

  // The shell of the focused view ("xdg_shell", "xwayland", ...); empty when
  // no view has the focus, nullopt with `error` when sway could not be asked.
  std::optional<std::string> focusedShell(std::string& error);

  // The rectangle (decorations included) of the first view of `pid` in the
  // tree's order, or the reason there is none.
  desk::WindowLookup windowOfPid(int32_t pid);

  // The raw JSON reply to one IPC message of `type`, or nullopt with `error`.
  // A connection sway closed (it restarted, or dropped an idle client) is
  // opened anew once.
  std::optional<std::string> request(uint32_t type, std::string& error);

 private:
  std::optional<std::string> requestOn(uint32_t type, std::string& error);
  std::optional<std::string> readReply(std::string& error);
  bool takeLateReply(std::string& error);
  bool connect(std::string& error);

  std::mutex mutex_;  // one question at a time on the connection; takes no other lock
  UniqueFd socket_;   // guarded by mutex_
  bool unanswered_ = false;  // a question is still waiting for sway's answer; guarded by mutex_
  static constexpr std::chrono::milliseconds kLongestWait{2000};
};

// The windows capability on sway: the focused view and the views' rectangles.
class SwayWindows final : public desk::Windows {
 public:
  // Failures to ask are logged, and answer 0.
  int32_t activeProcessId() override;
  desk::WindowLookup windowOfProcess(int32_t pid) override { return ipc_.windowOfPid(pid); }

 private:
  SwayIpc ipc_;
};

}  // namespace desk::wl
