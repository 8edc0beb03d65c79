// Drives the tests' Wayland observer client and reads back what it saw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/deskhand_process.h"

struct ObserverEvent {
  std::string kind;               // the first word of the line
  std::vector<std::string> args;  // the words after it
};

class Observer {
 public:
  // Starts the observer with `appId` ("fullscreen-..." ids are made
  // fullscreen by the session's compositor) and waits for its first frame.
  // The events that came meanwhile are kept for the first sync.
  explicit Observer(const std::string& appId = "fullscreen-observer");

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  // Every event the compositor sent before this call, since the last call.
  std::vector<ObserverEvent> sync();
  // Syncs until an event of `kind` has come (it and all before it are kept
  // for the next sync); false after `tries` syncs without one.
  bool waitFor(const std::string& kind, int tries = 20);
  // Text typed since the last call: the characters of the key presses, line
  // feed for Return.
  std::string typedText();
  // Text typed from now on, once it is as long as `expected` or 5 s passed,
  // and whether any of it was pasted.
  struct Typed {
    std::string text;
    bool pasted = false;
  };
  Typed typedOnceAsLongAs(const std::string& expected);
  // The size of the window after its last configuration.
  int width = 0;
  int height = 0;

 private:
  DeskhandProcess process_;
  std::vector<ObserverEvent> kept_;
  bool ready_ = false;
};

// The UTF-8 text of a run of key events.
std::string textOf(const std::vector<ObserverEvent>& events);
