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

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/xdisplay.h"
#include "key/utf8.h"

namespace {

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};
using KeysymBuffer = std::unique_ptr<KeySym, XFreeDeleter>;

std::mutex spareKeyMutex;
// Keysyms held down on the spare keycode, so their release goes to the keycode
// the press went to even if the map changed in between. Guarded by spareKeyMutex.
std::map<KeySym, KeyCode> heldOnSpare;

// After a character is pressed and released on the spare keycode, clients
// still have to decode it; a client refreshes its copy of the map lazily, so
// rewriting the spare keycode at once could make it decode the old press with
// the new keysym. A busy client lagged by more than 5 ms about one character in
// fifty; at 20 ms no loss showed in thousands of characters.
constexpr double kSpareSettleMs = 20.0;

KeyCode spareKeycode(Display* display) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  return max > min ? static_cast<KeyCode>(max - 1) : 0;
}

// Writes `sym` into the first keysym slot of the spare keycode, leaving every
// other keycode and slot as it was, and waits until the server holds it.
// Returns the spare keycode, or 0 when the map cannot be read.
KeyCode placeOnSpareKeycode(Display* display, KeySym sym) {
  const KeyCode spare = spareKeycode(display);
  if (spare == 0) return 0;
  int perKeycode = 0;
  KeysymBuffer keysyms(XGetKeyboardMapping(display, spare, 1, &perKeycode));
  if (!keysyms || perKeycode < 1) return 0;
  keysyms.get()[0] = sym;
  XChangeKeyboardMapping(display, spare, perKeycode, keysyms.get(), 1);
  XSync(display, False);
  return spare;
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
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (code != 0 && code != spareKeycode(display)) return code;
  const KeyCode placed = placeOnSpareKeycode(display, sym);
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
    const KeyCode code = XKeysymToKeycode(display, modifier.sym);
    if (code != 0) sendKey(display, code, down);
    microsleep(deadbeef_uniform(0.0, 0.5));
  }
}

constexpr std::string_view kShiftedPunctuation = "~!@#$%^&*()_+{}|:\"<>?";

// Sends `sym` on the mapping route's own connection and waits until the
// server has sent the press and release to clients.
void typeOnSpareKeycode(Display* display, KeySym sym) {
  const KeyCode code = placeOnSpareKeycode(display, sym);
  if (code == 0) return;
  XTestFakeKeyEvent(display, code, True, 1);
  XTestFakeKeyEvent(display, code, False, 1);
  XSync(display, False);
  microsleep(kSpareSettleMs);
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
  toggleKey(c, true, MOD_NONE);
  toggleKey(c, false, MOD_NONE);
}

int input_utf(const char* utf) {
  const KeySym sym = keysymForName(utf);
  if (sym == NoSymbol) return 0;
  // The connection is opened and closed under the lock too: the XTest client
  // library keeps per-connection records in one list that two connections
  // being opened and closed at the same time corrupt.
  const std::lock_guard lock(spareKeyMutex);
  const DisplayPtr display = openOwnDisplay();
  if (!display) return 0;
  typeOnSpareKeycode(display.get(), sym);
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
