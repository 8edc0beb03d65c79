// The shared connection's view of the keyboard: which keycode carries a keysym
// and what a key types in the current group, kept current from the server's
// keyboard-extension notifications.
#pragma once

typedef struct _XDisplay Display;

namespace x11 {

// The keycode that XKeysymToKeycode would give for `sym` under the server's
// current map: the lowest keysym position first, then the lowest keycode. 0
// when no key carries `sym`. `display` is the shared connection.
unsigned keycodeOfKeysym(Display* display, unsigned long sym);

// The keysym that `keycode` produces when pressed with the core modifier mask
// `mods`, in the keyboard's current group. 0 (NoSymbol) when it produces none
// or the map cannot be read.
unsigned long keysymOfKey(Display* display, unsigned keycode, unsigned mods);

// Takes in the keyboard notifications waiting on the shared connection, once
// lookups have asked for them; typing only by the map would otherwise let them
// pile up there.
void takeKeyboardNotifications();

}  // namespace x11
