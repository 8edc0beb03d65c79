// Key presses and releases through XTest on the shared connection.
#include "x11/keyboard.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "base/deadbeef_rand.h"
#include "base/microsleep.h"
#include "x11/connection.h"
#include "x11/held_input.h"
#include "x11/layout.h"
#include "x11/key_placer.h"

namespace x11 {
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

void setModifiers(Display* display, bool down, desk::Modifiers modifiers) {
  for (const ModifierKey& modifier : kModifierOrder) {
    if ((modifiers & modifier.flag) == 0) continue;
    // A modifier keysym missing from the map is skipped: on a placed keycode
    // it would not be in the modifier map and would modify nothing.
    const auto code = static_cast<KeyCode>(keycodeOfKeysym(display, modifier.sym));
    if (code != 0) sendKey(display, code, down);
    microsleep(deadbeef_uniform(0.0, 0.5));
  }
}

}  // namespace

void sendKey(Display* display, KeyCode code, bool down) {
  if (down) heldInput().keyDown(code);
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
  if (!down) heldInput().keyUp(code);
}

void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) {
  if (keysym == NoSymbol) return;
  Display* display = sharedDisplay();
  if (display == nullptr) return;
  setModifiers(display, down, modifiers);
  KeyPlacer& placer = keyPlacer();
  // A release goes where its press went, even if the map changed in between.
  if (!down && placer.isHeld(keysym)) {
    placer.setKey(keysym, false);
    return;
  }
  const auto keycode = static_cast<KeyCode>(keycodeOfKeysym(display, keysym));
  if (keycode != 0 && !placer.holds(keycode)) {
    sendKey(display, keycode, down);
  } else {
    placer.setKey(keysym, down);
  }
}

}  // namespace x11
