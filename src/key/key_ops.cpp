// Keyboard operations for the command table. Key names and texts become
// keysyms here (key/key_names, key/text); the session's input presses them
// and types them by whatever route its backend has. The key delay stays here:
// it is the host's, shared by concurrent requests as it always has been.
#include "key/key_ops.h"

#include <chrono>
#include <optional>
#include <thread>

#include "base/microsleep.h"
#include "base/narrow.h"
#include "key/deprecation.h"
#include "key/key_names.h"
#include "key/text.h"

namespace desk {
namespace {

constexpr const char* kInvalidState = "Invalid key state specified.";
constexpr const char* kInvalidCode = "Invalid key code specified.";

// No operation paces typed characters: each goes at the speed its backend
// allows.
constexpr double kNoPauseBetweenCharacters = 0.0;

void typePlanned(Session& session, std::string_view text) {
  session.input().type(planText(text), kNoPauseBetweenCharacters);
}

}  // namespace

std::string toggleKey(Session& session, std::string_view key, std::string_view state) {
  const std::string_view word = beforeNul(state);
  if (word != "down" && word != "up") return kInvalidState;
  const std::optional<Keysym> keysym = keysymOfKeyName(beforeNul(key));
  if (!keysym) return kInvalidCode;
  session.input().setKey(*keysym, word == "down", 0);
  microsleep(static_cast<double>(session.delays().keyMs.load()));
  return "";
}

void setKeyDelay(Session& session, int64_t delay) { session.delays().keyMs = low32(delay); }

void typeText(Session& session, std::string_view text) { typePlanned(session, text); }

void typeTextThenWait(Session& session, std::string_view text, int64_t seconds) {
  typePlanned(session, text);
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// The deprecation notices name this file and the line of their call, as
// hosts' logs have always shown them: each call's line is pinned below.
void typeTextDeprecated(Session& session, std::string_view text) {
#line 84
  deprecationNotice("TypeString", "TypeStr");
  typePlanned(session, beforeNul(text));
}

void setKeyDelayDeprecated(Session& session, int64_t delay) {
#line 90
  deprecationNotice("SetKeyboardDelay", "SetKeyDelay");
  setKeyDelay(session, delay);
}

}  // namespace desk
