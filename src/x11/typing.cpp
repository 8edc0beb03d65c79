// Typing on X by two routes. Printable ASCII, Tab and Return go by the key
// route when the key a US layout types the character with (Shift added where
// that layout needs it) types it in the current layout and group: the same
// events as a key toggle. Every other keysym goes to the key placer: pressed
// where the keyboard has it in the current group, else placed on a free
// keycode, all those of a stretch of text in one keyboard-map change.
#include "x11/typing.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/keysyms.h"
#include "x11/connection.h"
#include "x11/keyboard.h"
#include "x11/layout.h"
#include "x11/key_placer.h"

namespace x11 {
namespace {

constexpr std::string_view kShiftedPunctuation = "~!@#$%^&*()_+{}|:\"<>?";

// True when `c` needs Shift on a US layout (A-Z and ~!@#$%^&*()_+{}|:"<>?).
bool needsShift(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c != '\0' && kShiftedPunctuation.find(c) != std::string_view::npos;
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
  return keysymOfKey(display, code, needsShift(c) ? ShiftMask : 0) == own;
}

// Key route: types character `c` with the keys and Shift a US layout uses.
void typeByKey(char c) {
  const desk::Keysym sym = desk::keysymOfCharacter(c);
  if (sym == NoSymbol) return;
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
  Display* display = sharedDisplay();
  if (display == nullptr) return;
  std::vector<unsigned long> keysyms(text.begin(), text.end());
  std::vector<bool> own(text.size(), false);
  std::string characters(text.size(), '\0');
  bool allOwn = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = keyRouteCharacter(text[i]);
    characters[i] = c;
    own[i] = c != '\0' && keyRouteTypesItself(display, c, desk::keysymOfCharacter(c));
    allOwn = allOwn && own[i];
  }
  if (allOwn) {
    for (const char c : characters) {
      typeByKey(c);
      if (after) after(false);
    }
    keyPlacer().typedElsewhere(characters.size());
    return;
  }
  keyPlacer().type(
      keysyms, own, [&characters](size_t i) { typeByKey(characters[i]); },
      [&after](size_t, bool placed) {
        if (after) after(placed);
      });
  takeKeyboardNotifications();
}

}  // namespace x11
