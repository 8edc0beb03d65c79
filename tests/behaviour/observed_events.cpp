// The observed events of each world.
#include "behaviour/observed_events.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "support/x_recorder.h"
#include "wayland/observer_client.h"

namespace {

// X core buttons 4 and 5 are the wheel.
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;

class XObserved final : public ObservedEvents {
 public:
  XObserved() : recorder_(nullptr, KeyDecoding::keyboardExtension) {}
  bool ready() const override { return recorder_.ready(); }

  std::vector<SeenEvent> take() override {
    recorder_.sync();
    std::vector<SeenEvent> seen;
    for (const RecordedEvent& event : recorder_.events()) {
      if (auto converted = convert(event)) seen.push_back(*converted);
    }
    recorder_.clear();
    return seen;
  }

 private:
  static std::optional<SeenEvent> convert(const RecordedEvent& event) {
    using Kind = SeenEvent::Kind;
    SeenEvent seen;
    switch (event.kind) {
      case EventKind::keyPress:
      case EventKind::keyRelease:
        seen.kind = event.kind == EventKind::keyPress ? Kind::keyPress : Kind::keyRelease;
        seen.key = event.keycode;
        seen.text = event.text;
        // Shift, Control, Mod1 (Alt) and Mod4 (Super) have the values of the
        // desktop's own modifier bits.
        seen.modifiers = event.state & (1u | 4u | 8u | 64u);
        return seen;
      case EventKind::buttonPress:
      case EventKind::buttonRelease:
        if (event.button == kWheelUp || event.button == kWheelDown) {
          if (event.kind == EventKind::buttonRelease) return std::nullopt;
          seen.kind = Kind::wheel;
          seen.steps = event.button == kWheelDown ? 1 : -1;
          return seen;
        }
        seen.kind = event.kind == EventKind::buttonPress ? Kind::buttonPress : Kind::buttonRelease;
        seen.button = event.button;
        return seen;
      case EventKind::motion:
        seen.kind = Kind::motion;
        seen.x = event.rootX;
        seen.y = event.rootY;
        return seen;
    }
    return std::nullopt;
  }

  XRecorder recorder_;
};

class WaylandObserved final : public ObservedEvents {
 public:
  WaylandObserved() {
    ready_ = observer_.ready() && observer_.waitFor("keyboard-enter");
    observer_.sync();
  }
  bool ready() const override { return ready_; }

  std::vector<SeenEvent> take() override {
    using Kind = SeenEvent::Kind;
    std::vector<SeenEvent> seen;
    // A frame's axis value without discrete steps (KWin's fake input) counts
    // in notches of 15, as libinput and KWin count a wheel's.
    double frameAxis = 0;
    bool frameDiscrete = false;
    for (const ObserverEvent& event : settledEvents()) {
      const auto& args = event.args;
      SeenEvent one;
      if (event.kind == "axis" && args.size() == 2 && args[0] == "0") {
        frameAxis += std::stod(args[1]);
        continue;
      }
      if (event.kind == "frame") {
        if (frameAxis != 0 && !frameDiscrete) {
          one.kind = Kind::wheel;
          one.steps = static_cast<int>(std::lround(frameAxis / 15.0));
          seen.push_back(one);
        }
        frameAxis = 0;
        frameDiscrete = false;
        continue;
      }
      if (event.kind == "modifiers" && !args.empty()) {
        depressed_ = static_cast<unsigned>(std::stoul(args[0]));
        continue;
      }
      if (event.kind == "key" && args.size() >= 3) {
        one.kind = args[1] == "1" ? Kind::keyPress : Kind::keyRelease;
        one.key = static_cast<unsigned>(std::stoul(args[0]));
        if (one.kind == Kind::keyPress) one.text = textOf(std::vector<ObserverEvent>{event});
        // xkb's real modifiers come in the X order, so their bits match.
        one.modifiers = depressed_ & (1u | 4u | 8u | 64u);
      } else if (event.kind == "paste" && args.size() == 1) {
        one.kind = Kind::paste;
        one.text = textOf(std::vector<ObserverEvent>{event});
      } else if (event.kind == "button" && args.size() == 2) {
        one.kind = args[1] == "1" ? Kind::buttonPress : Kind::buttonRelease;
        const unsigned code = static_cast<unsigned>(std::stoul(args[0]));
        one.button = code == kBtnLeft ? 1 : code == kBtnMiddle ? 2 : code == kBtnRight ? 3 : 0;
      } else if (event.kind == "axis-discrete" && args.size() == 2) {
        frameDiscrete = true;
        one.kind = Kind::wheel;
        one.steps = std::stoi(args[1]);
      } else if ((event.kind == "motion" || event.kind == "pointer-enter") && args.size() == 2) {
        one.kind = Kind::motion;
        one.x = static_cast<int>(std::stod(args[0]));
        one.y = static_cast<int>(std::stod(args[1]));
      } else {
        continue;
      }
      seen.push_back(std::move(one));
    }
    return seen;
  }

 private:
  // mutter hands input to clients on its next frame, after the call that made
  // it has returned: events are taken until a frame's time brings no more.
  std::vector<ObserverEvent> settledEvents() {
    std::vector<ObserverEvent> events = observer_.sync();
    for (int round = 0; round < 50; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<ObserverEvent> more = observer_.sync();
      if (more.empty()) break;
      events.insert(events.end(), more.begin(), more.end());
    }
    return events;
  }

  static constexpr unsigned kBtnLeft = 0x110, kBtnRight = 0x111, kBtnMiddle = 0x112;
  Observer observer_;
  bool ready_ = false;
  unsigned depressed_ = 0;
};

}  // namespace

std::unique_ptr<ObservedEvents> observeThisWorld() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return std::make_unique<WaylandObserved>();
  return std::make_unique<XObserved>();
}

std::vector<SeenEvent> ObservedEvents::takeUntil(
    const std::function<bool(const std::vector<SeenEvent>&)>& complete) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<SeenEvent> events = take();
  while (!complete(events) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<SeenEvent> more = take();
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}

std::string textOf(const std::vector<SeenEvent>& events) {
  std::string text;
  for (const SeenEvent& event : events) {
    if (event.kind == SeenEvent::Kind::keyPress || event.kind == SeenEvent::Kind::paste) {
      text += event.text;
    }
  }
  return text;
}
