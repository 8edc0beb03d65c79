// How the X11 desktop types a text: the whole route lives in typing.cpp, so
// another route is a swap of that one file.
#pragma once

#include <span>

#include "desktop/desktop.h"

namespace x11 {

// Types each keysym of `text` (see desk::Desktop::typeKeysyms), calling
// `after` once per keysym, with true for the first keysym typed after a
// keyboard-map change (one per change, not one per placed keysym: the change
// has already waited for clients, and a pause per character would hold typing
// far below key speed).
void typeKeysyms(std::span<const desk::Keysym> text, const desk::AfterCharacter& after);

}  // namespace x11
