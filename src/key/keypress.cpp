// Synthetic key events through XTest.
//
// Keys the keyboard has are pressed on the shared connection. Keysyms it
// lacks go to the key placer (key/key_placer.h), which places them on free
// keycodes and presses them on a connection of its own.
#include "key/keypress.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "base/xdisplay.h"
#include "key/key_placer.h"
#include "key/layout.h"
#include "key/utf8.h"

namespace {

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
    // A modifier keysym missing from the map is skipped: on a placed keycode
    // it would not be in the modifier map and would modify nothing.
    const auto code = static_cast<KeyCode>(keycodeOfKeysym(display, modifier.sym));
    if (code != 0) sendKey(display, code, down);
    microsleep(deadbeef_uniform(0.0, 0.5));
  }
}

constexpr std::string_view kShiftedPunctuation = "~!@#$%^&*()_+{}|:\"<>?";

// The character the key route types for `sym`, or 0 when it is not one.
char keyRouteCharacter(unsigned long sym) {
  if (sym == XK_Tab) return '\t';
  if (sym == XK_Return) return '\n';
  if (sym >= 0x20 && sym <= 0x7E) return static_cast<char>(sym);
  return '\0';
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
  if (code == 0 || keyPlacer().holds(code)) return false;
  return keysymOfKey(display, code, toUpper(c) ? ShiftMask : 0) == own;
}

}  // namespace

unsigned long keyRouteKeysym(char c) { return ownKeysym(c); }

void toggleKeyCode(MMKeyCode code, bool down, MMKeyFlags flags) {
  if (code == NoSymbol) return;
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  toggleModifiers(display, down, flags);
  KeyPlacer& placer = keyPlacer();
  // A release goes where its press went, even if the map changed in between.
  if (!down && placer.isHeld(code)) {
    placer.setKey(code, false);
    return;
  }
  const auto keycode = static_cast<KeyCode>(keycodeOfKeysym(display, code));
  if (keycode != 0 && !placer.holds(keycode)) {
    sendKey(display, keycode, down);
  } else {
    placer.setKey(code, down);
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
    const unsigned long own = ownKeysym(c);
    typeKeysyms({&own, 1}, nullptr);
    return;
  }
  toggleKey(c, true, MOD_NONE);
  toggleKey(c, false, MOD_NONE);
}

int input_utf(const char* utf) {
  const unsigned long sym = keysymForName(utf);
  if (sym != NoSymbol) typeKeysyms({&sym, 1}, nullptr);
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

void typeKeysyms(std::span<const unsigned long> keysyms, const AfterKeysym& after) {
  Display* display = XGetMainDisplay();
  if (display == nullptr) return;
  std::vector<bool> own(keysyms.size(), false);
  std::string characters(keysyms.size(), '\0');
  bool allOwn = true;
  for (size_t i = 0; i < keysyms.size(); ++i) {
    const char c = keyRouteCharacter(keysyms[i]);
    characters[i] = c;
    own[i] = c != '\0' && keyRouteTypesItself(display, c, keyCodeForChar(c));
    allOwn = allOwn && own[i];
  }
  const auto typeOwn = [&characters](size_t i) {
    toggleKey(characters[i], true, MOD_NONE);
    toggleKey(characters[i], false, MOD_NONE);
  };
  if (allOwn) {
    for (size_t i = 0; i < keysyms.size(); ++i) {
      typeOwn(i);
      if (after) after(false);
    }
    return;
  }
  keyPlacer().type(keysyms, own, typeOwn, [&after](size_t, bool placed) {
    if (after) after(placed);
  });
  takeKeyboardNotifications();
}
