// How the X11 desktop types a text: the whole route lives in typing.cpp, so
// another route is a swap of that one file.
#pragma once

#include <span>

#include "desktop/desktop.h"

namespace x11 {

// Types each keysym of `text` (see desk::Desktop::typeKeysyms), calling
// `after` once per keysym with whether it went by the mapping route. A key-route
// character that the layout types otherwise is placed on the map too, yet
// reported as the key route: its pacing has always been that of a key.
void typeKeysyms(std::span<const desk::Keysym> text, const desk::AfterCharacter& after);

}  // namespace x11
