// One text field of tests/wayland/text_field.py (Tk, GTK 3 or Qt 5) as a
// process of the test's own: its text read back from the file it saves, and
// its clipboard set and read as a user's copy would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/deskhand_process.h"

class TextField {
 public:
  // `platform` is x11 (through Xwayland) or wayland; `focused`, when given,
  // must also confirm the compositor's focus on the field's process before it
  // counts as ready.
  TextField(const std::string& kind, const std::string& platform, const std::string& name,
            const std::string& keyMs = "0", const std::function<bool(pid_t)>& focused = {});

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string stderrText() const { return process_.stderrText(); }

  bool clear();
  std::string text() const;
  // Waits until the field holds `expected`; true if it did.
  bool waitFor(const std::string& expected,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) const;

  // Puts `text` on the clipboard from the field (GTK and Qt only).
  bool copy(const std::string& text);
  // The clipboard's text as the field reads it; "" when it holds none,
  // nullopt when the field did not answer.
  std::optional<std::string> clipboard();
  // The clipboard once it reads `expected`, or as last read when it did not
  // within `timeout`: a toolkit sees a new owner only once its event came.
  std::optional<std::string> clipboardOnceItIs(
      const std::string& expected,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

 private:
  std::string file_;
  mutable DeskhandProcess process_;
  bool ready_ = false;
};
