// A session: the desktop the commands act on, composed of one provider per
// capability, and the pauses the host sets. The composition root (app/)
// builds one at start; operations receive it as a parameter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "desktop/capabilities.h"

namespace desk {

// What a backend's start hands to the session. One object may provide several
// capabilities; a null one is a capability this desktop lacks.
struct Providers {
  std::shared_ptr<Input> input;
  std::shared_ptr<PointerPosition> pointer;
  std::shared_ptr<Screen> screen;
  std::shared_ptr<Windows> windows;
};

// Pauses the host sets with "SetMouseDelay" and "SetKeyDelay", in ms
// (negative: none), read by every action when its pause begins. Shared by
// concurrent requests, as they always have been.
struct Delays {
  std::atomic<int32_t> mouseMs{0};
  std::atomic<int32_t> keyMs{0};
};

class Session {
 public:
  // A lacking capability answers as a desktop without a display does: input
  // does nothing, queries answer zeros.
  explicit Session(Providers providers);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Input& input() { return *input_; }
  PointerPosition& pointer() { return *pointer_; }
  Screen& screen() { return *screen_; }
  Windows& windows() { return *windows_; }
  Delays& delays() { return delays_; }

  // The capabilities the providers lacked, comma separated ("windows",
  // "input, pointer position"); empty when none.
  const std::string& lacking() const { return lacking_; }

 private:
  std::string lacking_;  // first: the stand-ins below add to it as they are made
  std::shared_ptr<Input> input_;
  std::shared_ptr<PointerPosition> pointer_;
  std::shared_ptr<Screen> screen_;
  std::shared_ptr<Windows> windows_;
  Delays delays_;
};

}  // namespace desk
