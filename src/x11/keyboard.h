// Key presses and releases through XTest on the input connection.
#pragma once

#include <X11/Xlib.h>

#include "desktop/capabilities.h"

namespace desk::x11 {

class HeldInput;
class KeyboardLayout;
class KeyPlacer;

// What pressing keys needs, all of it the backend's: the input connection,
// its view of the layout, the placer for keysyms the keyboard lacks, and the
// record of what is held.
struct KeyboardParts {
  Display* display;
  KeyboardLayout& layout;
  KeyPlacer& placer;
  HeldInput& held;
};

// Sends one press or release of `code` and syncs.
void sendKey(const KeyboardParts& parts, KeyCode code, bool down);

// Presses (`down`) or releases the key of `keysym` with `modifiers`: each set
// modifier first, in the order Super, Alt, Control, Shift (each followed by a
// sync and a pause below 0.5 ms), then the key and a sync. A keysym the
// keyboard map lacks is placed on a free keycode (x11/key_placer.h), where it
// stays while held; the matching release goes to the same keycode, and a
// release of such a keysym not held sends nothing. Keysym 0 sends nothing.
void setKey(const KeyboardParts& parts, desk::Keysym keysym, bool down, desk::Modifiers modifiers);

}  // namespace desk::x11
