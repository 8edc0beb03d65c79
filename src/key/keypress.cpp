// Synthetic key events through XTest.
//
// Keysyms the keyboard map does not hold are typed by writing them onto one
// spare keycode. Every user of that keycode (the mapping route and keys the
// keyboard lacks) takes spareKeyMutex, so concurrent requests cannot type
// each other's characters.
#include "key/keypress.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/xdisplay.h"
#include "key/layout.h"
#include "key/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};
using KeysymBuffer = std::unique_ptr<KeySym, XFreeDeleter>;

std::mutex spareKeyMutex;
// Keysyms held down on the spare keycode, so their release goes to the keycode
// the press went to even if the map changed in between. Guarded by spareKeyMutex.
std::map<KeySym, KeyCode> heldOnSpare;

// A client decodes a key press with its copy of the map, which it refetches
// only when it gets around to the change notification; a busy client can fetch
// after the next rewrite and decode the press with the wrong keysym. So typed
// characters take the spare keycode's two levels in turn (the second one
// pressed with Shift): a rewrite leaves the previous character in place, and
// the level it overwrites was last pressed a whole character earlier, and at
// least kSpareSettleMs ago. Guarded by spareKeyMutex.
constexpr double kSpareSettleMs = 20.0;
constexpr int kBothLevels = -1;
Clock::time_point lastPressOnLevel[2];
int nextSpareLevel = 0;
// On an overloaded machine clients lag far more than kSpareSettleMs. Our own
// connection, rewrite and press then take long too, so the settle time grows
// with the slowest recent one of those (decaying as they speed up again).
constexpr double kLagPerOwnMs = 4.0;
constexpr double kLagDecay = 0.9;
double slowOwnTypingMs = 0.0;
double settledForMs = 0.0;  // time spent waiting in the current character

double settleMs() { return std::max(kSpareSettleMs, kLagPerOwnMs * slowOwnTypingMs); }

void noteOwnTypingTime(Clock::time_point start) {
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  slowOwnTypingMs = std::max(took.count() - settledForMs, slowOwnTypingMs * kLagDecay);
  settledForMs = 0.0;
}

KeyCode spareKeycode(Display* display) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  return max > min ? static_cast<KeyCode>(max - 1) : 0;
}

void waitUntilSettled(int level) {
  for (int each = 0; each < 2; ++each) {
    if (level != kBothLevels && level != each) continue;
    const std::chrono::duration<double, std::milli> since = Clock::now() - lastPressOnLevel[each];
    if (since.count() >= settleMs()) continue;
    const Clock::time_point start = Clock::now();
    microsleep(settleMs() - since.count());
    settledForMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

void notePressOnLevel(int level) {
  const Clock::time_point now = Clock::now();
  for (int each = 0; each < 2; ++each) {
    if (level == kBothLevels || level == each) lastPressOnLevel[each] = now;
  }
}

struct Placement {
  KeyCode code = 0;  // 0: nothing placed
  int level = 0;     // the level that types the keysym
};

// Writes `sym` on `level` (0, 1 or kBothLevels) of the spare keycode, in both
// core groups (else a locked second group would type the key's old keysym),
// leaving every other keycode as it was, once that level has settled. A keysym
// already on a level of the key is left where it is. A single level is written
// only beside another keysym: next to an empty level the server would split a
// cased keysym into its lower and upper case. Returns no keycode when the map
// cannot be read.
Placement placeOnSpareKeycode(Display* display, KeySym sym, int level) {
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
  return level == kBothLevels ? Placement{} : placeOnSpareKeycode(display, sym, kBothLevels);
}

// The keycode that `sym` is pressed or released on; 0 sends nothing. A keysym
// found only on the spare keycode is placed anew: a connection's cached map may
// still show a keysym that a later character has replaced there.
// Caller holds spareKeyMutex.
KeyCode keycodeForKey(Display* display, KeySym sym, bool down) {
  if (sym == NoSymbol) return 0;
  if (!down) {
    if (const auto held = heldOnSpare.find(sym); held != heldOnSpare.end()) {
      const KeyCode code = held->second;
      heldOnSpare.erase(held);
      return code;
    }
  }
  const auto code = static_cast<KeyCode>(keycodeOfKeysym(display, sym));
  if (code != 0 && code != spareKeycode(display)) return code;
  const KeyCode placed = placeOnSpareKeycode(display, sym, kBothLevels).code;
  if (placed != 0 && down) heldOnSpare[sym] = placed;
  return placed;
}

void sendKey(Display* display, KeyCode code, bool down) {
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
}

struct ModifierKey {
  MMKeyFlags flag;
  KeySym sym;
};
constexpr ModifierKey kModifierOrder[] = {
    {MOD_META, XK_Super_L},
    {MOD_ALT, XK_Alt_L},
    {MOD_CONTROL, XK_Control_L},
    {MOD_SHIFT, XK_Shift_L},
};

void toggleModifiers(Display* display, bool down, MMKeyFlags flags) {
  for (const ModifierKey& modifier : kModifierOrder) {
    if ((flags & modifier.flag) == 0) continue;
    // A modifier keysym missing from the map is skipped: on the spare keycode
    // it would not be in the modifier map and would modify nothing.
    const auto code = static_cast<KeyCode>(keycodeOfKeysym(display, modifier.sym));
    if (code != 0) sendKey(display, code, down);
    microsleep(deadbeef_uniform(0.0, 0.5));
  }
}

constexpr std::string_view kShiftedPunctuation = "~!@#$%^&*()_+{}|:\"<>?";

// A key of the Shift modifier on `display`, 0 when none is.
KeyCode shiftKeycode(Display* display) {
  const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
      XGetModifierMapping(display), XFreeModifiermap);
  if (!modifiers) return 0;
  for (int i = 0; i < modifiers->max_keypermod; ++i) {
    const KeyCode code = modifiers->modifiermap[ShiftMapIndex * modifiers->max_keypermod + i];
    if (code != 0) return code;
  }
  return 0;
}

// Types `sym` on the mapping route's own connection; done when the server has
// sent the events to clients. Caller holds spareKeyMutex.
void typeOnSpareKeycode(Display* display, KeySym sym) {
  Placement placed = placeOnSpareKeycode(display, sym, nextSpareLevel);
  const KeyCode shift = placed.level == 1 ? shiftKeycode(display) : 0;
  if (placed.level == 1 && shift == 0) placed = placeOnSpareKeycode(display, sym, kBothLevels);
  if (placed.code == 0) return;
  const bool shifted = placed.level == 1;
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, placed.code, True, 1);
  XTestFakeKeyEvent(display, placed.code, False, 1);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
  notePressOnLevel(placed.level);
  nextSpareLevel = 1 - placed.level;
}

void typeByMap(KeySym sym) {
  // The connection is opened and closed under the lock too: the XTest client
  // library keeps per-connection records in one list that two connections
  // being opened and closed at the same time corrupt.
  const std::lock_guard lock(spareKeyMutex);
  const Clock::time_point start = Clock::now();
  settledForMs = 0.0;
  const DisplayPtr display = openOwnInputDisplay();
  if (!display) return;
  typeOnSpareKeycode(display.get(), sym);
  noteOwnTypingTime(start);
  takeKeyboardNotifications();
}

// The keysym of character `c` itself: printable ASCII is its own keysym, tab
// and line feed are the Tab and Return keys. 0 for other characters.
KeySym ownKeysym(char c) {
  if (c == '\t') return XK_Tab;
  if (c == '\n') return XK_Return;
  if (c >= 0x20 && c <= 0x7E) return static_cast<KeySym>(c);
  return NoSymbol;
}

// True when the key route's keycode for `sym`, with the Shift it adds, types
// `c` itself in the keyboard's current layout and group.
bool keyRouteTypesItself(Display* display, char c, KeySym sym) {
  const KeySym own = ownKeysym(c);
  if (own == NoSymbol) return true;
  const auto code = static_cast<KeyCode>(keycodeOfKeysym(display, sym));
  if (code == 0 || code == spareKeycode(display)) return false;
  return keysymOfKey(display, code, toUpper(c) ? ShiftMask : 0) == own;
}

}  // namespace

void toggleKeyCode(MMKeyCode code, bool down, MMKeyFlags flags) {
  if (code == NoSymbol) return;
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  toggleModifiers(display, down, flags);
  const std::lock_guard lock(spareKeyMutex);
  if (const KeyCode keycode = keycodeForKey(display, code, down); keycode != 0) {
    sendKey(display, keycode, down);
    if (keycode == spareKeycode(display)) notePressOnLevel(kBothLevels);
  }
}

void toggleKey(char c, bool down, MMKeyFlags flags) {
  const MMKeyCode keyCode = keyCodeForChar(c);
  if (toUpper(c)) flags |= MOD_SHIFT;
  toggleKeyCode(keyCode, down, flags);
}

bool toUpper(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c != '\0' && kShiftedPunctuation.find(c) != std::string_view::npos;
}

void unicodeType(uint32_t value) {
  const char c = static_cast<char>(value & 0xFF);
  const MMKeyCode sym = keyCodeForChar(c);
  if (sym == NoSymbol) return;
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  // On layouts other than US the key and Shift chosen for a character can type
  // another one; those characters go by the map instead.
  if (!keyRouteTypesItself(display, c, sym)) {
    typeByMap(ownKeysym(c));
    return;
  }
  toggleKey(c, true, MOD_NONE);
  toggleKey(c, false, MOD_NONE);
}

int input_utf(const char* utf) {
  const KeySym sym = keysymForName(utf);
  if (sym != NoSymbol) typeByMap(sym);
  return 0;
}

void typeStringDelayed(const char* str, uint32_t cpm) {
  const double cps = cpm / 60.0;
  const double mspc = cps != 0.0 ? 1000.0 / cps : 0.0;
  std::string_view text(str, std::strlen(str));
  while (!text.empty()) {
    const char32_t character = takeCodePoint(text);
    if (character < 0x80) {
      unicodeType(static_cast<uint32_t>(character));
    } else {
      input_utf(unicodeKeysymName(character).c_str());
    }
    if (mspc > 0) microsleep(mspc + deadbeef_uniform(0.0, 0.5));
  }
}
