// Real applications that take typed text, on the X server of the test world
// (DISPLAY), each able to say exactly what text it holds:
//
//  - a Chromium window showing a local page with a focused text area; the page
//    puts the text area's value, escaped, into its title, so the window's
//    _NET_WM_NAME carries it (Escape empties the text area, a click counts);
//  - an xterm running `cat` without line editing or echo into a file, which
//    is read back.
//
// Both run under openbox, started here when no window manager runs. Start them
// once per test program: Chromium takes seconds to come up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

// Starts openbox on DISPLAY unless a window manager runs there, and waits
// until it manages windows. Not copyable; stops what it started, by PID.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class TextApp {
 public:
  enum class Kind { chromium, xterm };
  using milliseconds = std::chrono::milliseconds;

  // Starts the application and waits (bounded) until its window is managed.
  explicit TextApp(Kind kind);
  // Ends the application by its PID and removes its files.
  ~TextApp();
  TextApp(const TextApp&) = delete;
  TextApp& operator=(const TextApp&) = delete;

  [[nodiscard]] bool ready() const { return window_ != 0; }
  [[nodiscard]] const char* name() const { return kind_ == Kind::chromium ? "chromium" : "xterm"; }

  // Gives the window the input focus (through the window manager) and waits
  // until it has it; for Chromium also until the page reports its text area
  // focused.
  bool activate();
  // Empties the text the application holds and waits until it reports so.
  bool clear();
  // The text the application holds now; nullopt when it cannot be read.
  std::optional<std::string> text();
  // Waits until the application holds `expected`; true if it did. On false,
  // text() tells what it held.
  bool waitForText(const std::string& expected, milliseconds timeout = milliseconds(10000));
  // Waits until `done` holds, checking whenever the application reports a
  // change (and at least every 100 ms); true if it did.
  bool waitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(10000));
  // Chromium only: the number of mouse presses the page has seen.
  std::optional<int> clicks();
  // The middle of the window, in root coordinates.
  [[nodiscard]] std::pair<int, int> center();

 private:
  std::optional<std::string> title();
  bool waitForTitleChange(milliseconds timeout);

  Kind kind_;
  Display* display_ = nullptr;  // owned
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  std::string dir_;  // the page or the output file, the browser profile
};
