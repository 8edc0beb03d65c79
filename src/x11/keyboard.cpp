// Key presses and releases through XTest on the input connection.
#include "x11/keyboard.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "x11/held_input.h"
#include "x11/layout.h"
#include "x11/key_placer.h"

namespace desk::x11 {
namespace {

struct ModifierKey {
  desk::Modifiers flag;
  KeySym sym;
};
constexpr ModifierKey kModifierOrder[] = {
    {desk::kMeta, XK_Super_L},
    {desk::kAlt, XK_Alt_L},
    {desk::kControl, XK_Control_L},
    {desk::kShift, XK_Shift_L},
};

void setModifiers(const KeyboardParts& parts, bool down, desk::Modifiers modifiers) {
  for (const ModifierKey& modifier : kModifierOrder) {
    if ((modifiers & modifier.flag) == 0) continue;
    // A modifier keysym missing from the map is skipped: on a placed keycode
    // it would not be in the modifier map and would modify nothing.
    const auto code = static_cast<KeyCode>(parts.layout.keycodeOf(parts.display, modifier.sym));
    if (code != 0) sendKey(parts, code, down);
    microsleep(deadbeefUniform(0.0, 0.5));
  }
}

}  // namespace

void sendKey(const KeyboardParts& parts, KeyCode code, bool down) {
  if (down) parts.held.keyDown(code);
  XTestFakeKeyEvent(parts.display, code, down ? True : False, CurrentTime);
  XSync(parts.display, False);
  if (!down) parts.held.keyUp(code);
}

void setKey(const KeyboardParts& parts, desk::Keysym keysym, bool down, desk::Modifiers modifiers) {
  if (keysym == NoSymbol) return;
  setModifiers(parts, down, modifiers);
  // A release goes where its press went, even if the map changed in between.
  if (!down && parts.placer.isHeld(keysym)) {
    parts.placer.setKey(keysym, false);
    return;
  }
  const auto keycode = static_cast<KeyCode>(parts.layout.keycodeOf(parts.display, keysym));
  if (keycode != 0 && !parts.placer.holds(keycode)) {
    sendKey(parts, keycode, down);
  } else {
    parts.placer.setKey(keysym, down);
  }
}

}  // namespace desk::x11
