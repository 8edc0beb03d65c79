// Drives the tests' Wayland observer client.
#include "wayland/observer_client.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <sstream>

#include "support/texts.h"

namespace {

DeskhandOptions observerOptions(const std::string& appId) {
  DeskhandOptions options;
  options.binary = WAYLAND_OBSERVER_BINARY;
  options.arguments = {appId};
  return options;
}

ObserverEvent parse(const std::string& line) {
  std::istringstream words(line);
  ObserverEvent event;
  words >> event.kind;
  for (std::string word; words >> word;) event.args.push_back(word);
  return event;
}

}  // namespace

Observer::Observer(const std::string& appId) : process_(observerOptions(appId)) {
  if (!process_.started()) return;
  // Ready once the compositor has shown the window at its configured size;
  // a compositor on a loaded machine may take long to show a new window.
  for (;;) {
    std::optional<std::string> line = process_.readLine(milliseconds(30000));
    if (!line) return;
    ObserverEvent event = parse(*line);
    const bool shown = event.kind == "shown" && event.args.size() == 2;
    if (event.kind == "configured" && event.args.size() == 2) {
      width = std::stoi(event.args[0]);
      height = std::stoi(event.args[1]);
    }
    kept_.push_back(std::move(event));
    // A fullscreen window's size comes in a configuration after the first.
    if (shown && (appId.rfind("fullscreen-", 0) != 0 || width > 0)) break;
  }
  // What came with the window (a keyboard's enter among it) stays for the test.
  kept_ = sync();
  ready_ = true;
}

std::vector<ObserverEvent> Observer::sync() {
  std::vector<ObserverEvent> events = std::move(kept_);
  kept_.clear();
  if (!process_.sendLine("sync")) return events;
  while (std::optional<std::string> line = process_.readLine(milliseconds(10000))) {
    ObserverEvent event = parse(*line);
    if (event.kind == "synced") break;
    if (event.kind == "configured" && event.args.size() == 2) {
      width = std::stoi(event.args[0]);
      height = std::stoi(event.args[1]);
    }
    events.push_back(std::move(event));
  }
  return events;
}

bool Observer::waitFor(const std::string& kind, int tries) {
  for (int i = 0; i < tries; ++i) {
    std::vector<ObserverEvent> events = sync();
    bool found = false;
    for (auto& event : events) {
      found = found || event.kind == kind;
      kept_.push_back(std::move(event));
    }
    if (found) return true;
  }
  return false;
}

std::string Observer::typedText() { return textOf(sync()); }

Observer::Typed Observer::typedOnceAsLongAs(const std::string& expected) {
  std::vector<ObserverEvent> events;
  Typed typed;
  for (int i = 0; i < 250 && typed.text.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (ObserverEvent& event : sync()) events.push_back(std::move(event));
    typed.text = textOf(events);
  }
  typed.pasted = std::any_of(events.begin(), events.end(),
                             [](const ObserverEvent& event) { return event.kind == "paste"; });
  return typed;
}

std::string textOf(const std::vector<ObserverEvent>& events) {
  std::string text;
  for (const ObserverEvent& event : events) {
    if (event.kind == "paste" && event.args.size() == 1 && event.args[0] != "-") {
      text += unhex(event.args[0]);
      continue;
    }
    if (event.kind != "key" || event.args.size() != 4 || event.args[1] != "1") continue;
    if (event.args[2] == "0xff0d") {
      text += '\n';
    } else if (event.args[3] != "-") {
      text += unhex(event.args[3]);
    }
  }
  return text;
}
