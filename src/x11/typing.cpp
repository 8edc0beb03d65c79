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

#include <vector>

#include "base/microsleep.h"
#include "x11/keyboard.h"
#include "x11/layout.h"
#include "x11/key_placer.h"

namespace desk::x11 {
namespace {

// Clients that see a keyboard-map change take a moment to refetch the map.
constexpr double kAfterMapChangeMs = 7.0;

// True when the key route's keycode for `typed`, with the Shift it adds,
// types the character itself in the keyboard's current layout and group.
bool keyRouteTypesItself(const KeyboardParts& parts, const desk::TypedCharacter& typed) {
  const auto code = static_cast<KeyCode>(parts.layout.keycodeOf(parts.display, typed.usKey));
  if (code == 0 || parts.placer.holds(code)) return false;
  return parts.layout.keysymOf(parts.display, code, typed.usModifiers & ShiftMask) == typed.keysym;
}

// Key route: types the character with the keys and Shift a US layout uses.
void typeByKey(const KeyboardParts& parts, const desk::TypedCharacter& typed) {
  setKey(parts, typed.usKey, true, typed.usModifiers);
  setKey(parts, typed.usKey, false, typed.usModifiers);
}

}  // namespace

void typeText(const KeyboardParts& parts, std::span<const desk::TypedCharacter> text, double pauseMs) {
  std::vector<unsigned long> keysyms(text.size());
  std::vector<bool> own(text.size(), false);
  bool allOwn = true;
  for (size_t i = 0; i < text.size(); ++i) {
    keysyms[i] = text[i].keysym;
    own[i] = text[i].usKey != 0 && keyRouteTypesItself(parts, text[i]);
    allOwn = allOwn && own[i];
  }
  if (allOwn) {
    for (const desk::TypedCharacter& typed : text) {
      typeByKey(parts, typed);
      microsleep(pauseMs);
    }
    parts.placer.typedElsewhere(text.size());
    return;
  }
  parts.placer.type(
      keysyms, own, [&parts, text](size_t i) { typeByKey(parts, text[i]); },
      [pauseMs](size_t, bool placed) {
        if (placed) microsleep(kAfterMapChangeMs);
        microsleep(pauseMs);
      });
  parts.layout.takeNotifications(parts.display);
}

}  // namespace desk::x11
