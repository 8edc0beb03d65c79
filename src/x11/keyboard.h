// Key presses and releases through XTest on the shared connection.
#pragma once

#include <X11/Xlib.h>

#include "desktop/capabilities.h"

namespace x11 {

// Sends one press or release of `code` and syncs.
void sendKey(Display* display, KeyCode code, bool down);

// Presses (`down`) or releases the key of `keysym` with `modifiers` on the
// shared connection: each set modifier first, in the order Super, Alt,
// Control, Shift (each followed by a sync and a pause below 0.5 ms), then the
// key and a sync. A keysym the keyboard map lacks is placed on a free keycode
// (x11/key_placer.h), where it stays while held; the matching release goes to
// the same keycode, and a release of such a keysym not held sends nothing.
// Keysym 0 sends nothing. Does nothing without a display.
void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers);

}  // namespace x11
