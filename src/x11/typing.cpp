// Typing on X by two routes. Printable ASCII, Tab and Return go by the key
// route: the key a US layout types the character with, Shift added where that
// layout needs it. Every other keysym goes by the mapping route: it is written
// onto the spare keycode on a connection of its own and that keycode pressed;
// characters take the key's two levels in turn and wait for clients to have
// taken in the previous rewrite. Mapping-route characters of concurrent tasks
// run one after another.
#include "x11/typing.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "desktop/keysyms.h"
#include "x11/connection.h"
#include "x11/keyboard.h"
#include "x11/layout.h"
#include "x11/spare_key.h"

namespace x11 {
namespace {

constexpr std::string_view kShiftedPunctuation = "~!@#$%^&*()_+{}|:\"<>?";

// True when `c` needs Shift on a US layout (A-Z and ~!@#$%^&*()_+{}|:"<>?).
bool needsShift(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c != '\0' && kShiftedPunctuation.find(c) != std::string_view::npos;
}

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
// sent the events to clients.
void typeOnSpareKeycode(SpareKey::Held& spare, Display* display, KeySym sym) {
  Placement placed = spare.place(display, sym, spare.nextLevel());
  const KeyCode shift = placed.level == 1 ? shiftKeycode(display) : 0;
  if (placed.level == 1 && shift == 0) placed = spare.place(display, sym, kBothLevels);
  if (placed.code == 0) return;
  const bool shifted = placed.level == 1;
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, placed.code, True, 1);
  XTestFakeKeyEvent(display, placed.code, False, 1);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
  spare.notePress(placed.level);
  spare.setNextLevel(1 - placed.level);
}

void typeByMap(KeySym sym) {
  // The connection is opened and closed under the lock too: the XTest client
  // library keeps per-connection records in one list that two connections
  // being opened and closed at the same time corrupt.
  SpareKey::Held spare = spareKey().hold();
  const auto start = std::chrono::steady_clock::now();
  spare.startCharacter();
  const DisplayPtr display = openOwnInputDisplay();
  if (!display) return;
  typeOnSpareKeycode(spare, display.get(), sym);
  spare.finishCharacter(start);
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
  return keysymOfKey(display, code, needsShift(c) ? ShiftMask : 0) == own;
}

// Key route: types character `c`. A character whose key and added Shift would
// type something else in the current layout and group (or that no key
// carries) goes by the mapping route instead.
void typeByKey(char c) {
  const desk::Keysym sym = desk::keysymOfCharacter(c);
  if (sym == NoSymbol) return;
  Display* display = sharedDisplay();
  if (display == nullptr) return;
  if (!keyRouteTypesItself(display, c, sym)) {
    typeByMap(ownKeysym(c));
    return;
  }
  const desk::Modifiers modifiers = needsShift(c) ? desk::kShift : 0;
  setKey(sym, true, modifiers);
  setKey(sym, false, modifiers);
}

// The character the key route types for `keysym`, or 0 when it is not one.
char keyRouteCharacter(desk::Keysym keysym) {
  if (keysym == desk::kTabKeysym) return '\t';
  if (keysym == desk::kReturnKeysym) return '\n';
  if (keysym >= 0x20 && keysym <= 0x7E) return static_cast<char>(keysym);
  return '\0';
}

}  // namespace

void typeKeysyms(std::span<const desk::Keysym> text, const desk::AfterCharacter& after) {
  for (const desk::Keysym keysym : text) {
    const char c = keyRouteCharacter(keysym);
    const bool byMap = c == '\0' && keysym != NoSymbol;
    if (byMap) {
      typeByMap(keysym);
    } else if (c != '\0') {
      typeByKey(c);
    }
    if (after) after(byMap);
  }
}

}  // namespace x11
