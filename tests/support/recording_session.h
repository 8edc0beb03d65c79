// A desktop that records what the operations ask of it, for testing
// everything above the capability seam without a display: the operations,
// the pauses, the command table and its fallbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/session.h"

// One call into the desktop, with the time it came (for the pauses between).
struct DesktopCall {
  enum class Kind { warp, button, wheel, key, type } kind;
  desk::Point to{};            // warp
  desk::Button button{};       // button
  desk::Wheel wheel{};         // wheel
  uint32_t clicks = 0;         // wheel
  desk::Keysym keysym = 0;     // key
  desk::Modifiers modifiers = 0;  // key
  bool down = false;           // button, key
  std::vector<desk::TypedCharacter> text{};  // type
  double pauseMs = 0;          // type
  std::chrono::steady_clock::time_point at{};
};

class RecordingDesktop final : public desk::Input,
                               public desk::PointerPosition,
                               public desk::Screen,
                               public desk::Windows {
 public:
  void warpPointer(desk::Point to) override {
    record({.kind = DesktopCall::Kind::warp, .to = to});
    const std::lock_guard lock(mutex_);
    position_ = to;
  }
  void setButton(desk::Button button, bool down) override {
    record({.kind = DesktopCall::Kind::button, .button = button, .down = down});
  }
  void turnWheel(desk::Wheel direction, uint32_t clicks) override {
    record({.kind = DesktopCall::Kind::wheel, .wheel = direction, .clicks = clicks});
  }
  void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) override {
    record({.kind = DesktopCall::Kind::key, .keysym = keysym, .modifiers = modifiers, .down = down});
  }
  void type(std::span<const desk::TypedCharacter> text, double pauseMs) override {
    record({.kind = DesktopCall::Kind::type, .text = {text.begin(), text.end()}, .pauseMs = pauseMs});
  }

  desk::Point pointerPosition() override {
    const std::lock_guard lock(mutex_);
    return position_;
  }
  desk::Size screenSize() override { return screen; }
  int32_t activeProcessId() override { return activePid; }
  desk::WindowLookup windowOfProcess(int32_t pid) override {
    if (pid == activePid && pid != 0) return {activeRect, std::nullopt};
    return {{}, "failed to find a window with a matching pid."};
  }

  std::vector<DesktopCall> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set before the calls that read them.
  desk::Size screen{1920, 1080};
  int32_t activePid = 0;
  desk::Rect activeRect{};

 private:
  void record(DesktopCall call) {
    call.at = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<DesktopCall> calls_;
  desk::Point position_{};
};

// A session whose every capability is one recording desktop.
struct RecordingSession {
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  desk::Session session{desk::Providers{desktop, desktop, desktop, desktop}};
};
