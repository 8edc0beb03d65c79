// Placing keysyms on the spare keycode, and the timing that keeps clients from
// decoding a press with a map they have not refetched yet.
#include "x11/spare_key.h"

#include <algorithm>
#include <memory>

#include "base/microsleep.h"
#include "x11/layout.h"

namespace x11 {
namespace {

using Clock = std::chrono::steady_clock;

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};
using KeysymBuffer = std::unique_ptr<KeySym, XFreeDeleter>;

// A client decodes a key press with its copy of the map, which it refetches
// only when it gets around to the change notification; a busy client can fetch
// after the next rewrite and decode the press with the wrong keysym. So typed
// characters take the spare keycode's two levels in turn (the second one
// pressed with Shift): a rewrite leaves the previous character in place, and
// the level it overwrites was last pressed a whole character earlier, and at
// least kSpareSettleMs ago.
constexpr double kSpareSettleMs = 20.0;
// On an overloaded machine clients lag far more than kSpareSettleMs. Our own
// connection, rewrite and press then take long too, so the settle time grows
// with the slowest recent one of those (decaying as they speed up again).
constexpr double kLagPerOwnMs = 4.0;
constexpr double kLagDecay = 0.9;

}  // namespace

KeyCode spareKeycode(Display* display) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  return max > min ? static_cast<KeyCode>(max - 1) : 0;
}

SpareKey::Held SpareKey::hold() { return Held(*this); }

SpareKey& spareKey() {
  static auto* key = new SpareKey;  // leaked: requests may still type during exit
  return *key;
}

double SpareKey::Held::settleMs() const {
  return std::max(kSpareSettleMs, kLagPerOwnMs * key_.slowOwnTypingMs_);
}

void SpareKey::Held::finishCharacter(Clock::time_point start) {
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  key_.slowOwnTypingMs_ =
      std::max(took.count() - key_.settledForMs_, key_.slowOwnTypingMs_ * kLagDecay);
  key_.settledForMs_ = 0.0;
}

void SpareKey::Held::waitUntilSettled(int level) {
  for (int each = 0; each < 2; ++each) {
    if (level != kBothLevels && level != each) continue;
    const std::chrono::duration<double, std::milli> since =
        Clock::now() - key_.lastPressOnLevel_[each];
    if (since.count() >= settleMs()) continue;
    const Clock::time_point start = Clock::now();
    microsleep(settleMs() - since.count());
    key_.settledForMs_ += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

void SpareKey::Held::notePress(int level) {
  const Clock::time_point now = Clock::now();
  for (int each = 0; each < 2; ++each) {
    if (level == kBothLevels || level == each) key_.lastPressOnLevel_[each] = now;
  }
}

Placement SpareKey::Held::place(Display* display, KeySym sym, int level) {
  const KeyCode spare = spareKeycode(display);
  if (spare == 0) return {};
  int perKeycode = 0;
  KeysymBuffer row(XGetKeyboardMapping(display, spare, 1, &perKeycode));
  if (!row || perKeycode < 1) return {};
  KeySym* syms = row.get();
  const int width = std::min(perKeycode, 4);
  if (level != kBothLevels) {
    for (int each = 0; each < std::min(width, 2); ++each) {
      if (syms[each] == sym && (width <= each + 2 || syms[each + 2] == sym)) return {spare, each};
    }
    if (width < 2 || syms[1 - level] == NoSymbol) level = kBothLevels;
  }
  for (int slot = 0; slot < width; ++slot) {
    if (level == kBothLevels || slot % 2 == level) syms[slot] = sym;
    if (slot >= 2) syms[slot] = syms[slot - 2];  // the second group mirrors the first
  }
  waitUntilSettled(level);
  XChangeKeyboardMapping(display, spare, perKeycode, syms, 1);
  // The read-back is the round trip after which the server holds the new map.
  int readWidth = 0;
  const KeysymBuffer placed(XGetKeyboardMapping(display, spare, 1, &readWidth));
  const int typing = level == kBothLevels ? 0 : level;
  if (placed && readWidth > typing && placed.get()[typing] == sym) return {spare, typing};
  return level == kBothLevels ? Placement{} : place(display, sym, kBothLevels);
}

KeyCode SpareKey::Held::keycodeForKey(Display* display, KeySym sym, bool down) {
  if (sym == NoSymbol) return 0;
  if (!down) {
    if (const auto held = key_.heldOnSpare_.find(sym); held != key_.heldOnSpare_.end()) {
      const KeyCode code = held->second;
      key_.heldOnSpare_.erase(held);
      return code;
    }
  }
  const auto code = static_cast<KeyCode>(keycodeOfKeysym(display, sym));
  if (code != 0 && code != spareKeycode(display)) return code;
  const KeyCode placed = place(display, sym, kBothLevels).code;
  if (placed != 0 && down) key_.heldOnSpare_[sym] = placed;
  return placed;
}

}  // namespace x11
