// Keyboard operations for the command table. Key names and texts become
// keysyms here (key/key_names, key/text); the desktop presses them and types
// them by whatever route it has. The pauses stay here too: the key delay after
// every toggle, the pauses between typed characters. Both the key delay and
// the generator are process-wide, so concurrent requests share them, as they
// always have.
#include "key/key_ops.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/narrow.h"
#include "desktop/desktop.h"
#include "key/deprecation.h"
#include "key/key_names.h"
#include "key/text.h"

namespace {

constexpr const char* kInvalidState = "Invalid key state specified.";
constexpr const char* kInvalidCode = "Invalid key code specified.";

std::atomic<int32_t> keyDelay{0};

// Types `text` up to its first NUL at `cpm` characters per minute (cut to 32
// bits; no pause when 0), with a little jitter, pausing after every character,
// skipped ones included.
void typeAtCharactersPerMinute(const std::string& text, int64_t cpm) {
  const double cps = static_cast<uint32_t>(cpm) / 60.0;
  const double msPerCharacter = cps != 0.0 ? 1000.0 / cps : 0.0;
  const auto pace = [msPerCharacter](std::size_t characters) {
    if (msPerCharacter <= 0) return;
    for (; characters > 0; --characters) microsleep(msPerCharacter + deadbeef_uniform(0.0, 0.5));
  };
  const PlannedText plan = planText(std::string_view(text.c_str()));
  pace(plan.skippedBefore);
  std::size_t typed = 0;
  desk::desktop().typeKeysyms(plan.keysyms, [&](bool) { pace(1 + plan.skippedAfter[typed++]); });
}

}  // namespace

std::string KeyToggle(std::string_view key, std::string_view state) {
  const std::string_view word = beforeNul(state);
  if (word != "down" && word != "up") return kInvalidState;
  const std::optional<desk::Keysym> keysym = keysymOfKeyName(beforeNul(key));
  if (!keysym) return kInvalidCode;
  desk::desktop().setKey(*keysym, word == "down", 0);
  microsleep(static_cast<double>(keyDelay.load()));
  return "";
}

// Read by every key toggle when its pause begins.
void SetKeyDelay(int64_t delay) { keyDelay = low32(delay); }

int32_t keyDelayMs() { return keyDelay.load(); }

// The desktop calls back after each character it typed; the pauses go there,
// so that they fall between the characters as the text is typed, whichever
// route the desktop took for each. A character that went by the keyboard map
// gets the extra pause on top, for clients to take in the rewritten map.
void TypeStr(const std::string& str, const std::vector<double>& args) {
  const double pause = args.size() > 0 ? args[0] : 0.0;
  const double mapPause = args.size() > 1 ? args[1] : 7.0;
  const PlannedText plan = planText(str);
  desk::desktop().typeKeysyms(plan.keysyms, [&](bool placed) {
    if (placed) microsleep(mapPause);
    microsleep(pause);
  });
}

void TypeStrDelay(const std::string& str, int64_t delay) {
  TypeStr(str);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::seconds(delay));
}

// The deprecation notices name this file and the line of their call: keep the
// two calls below where they are (lines 84 and 90), or the log changes.
void TypeString(const std::string& str, const std::vector<int64_t>& delay) {
  deprecationNotice("TypeString", "TypeStr");
  const int64_t cpm = delay.empty() ? 0 : delay[0];
  typeAtCharactersPerMinute(str, cpm);
}

void SetKeyboardDelay(int64_t delay) {
  deprecationNotice("SetKeyboardDelay", "SetKeyDelay");
  SetKeyDelay(delay);
}
