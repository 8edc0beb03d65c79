// How the X11 desktop types a text: the whole route lives in typing.cpp, so
// another route is a swap of that one file.
#pragma once

#include <span>

#include "desktop/capabilities.h"
#include "x11/keyboard.h"

namespace desk::x11 {

// Types each character of `text` (see desk::Input::type), pausing `pauseMs`
// after each. The first character typed after a keyboard-map change gets a
// further 7 ms for clients to take the new map in (one pause per change, not
// one per placed character: the change has already waited for clients, and a
// pause per character would hold typing far below key speed).
void typeText(const KeyboardParts& parts, std::span<const desk::TypedCharacter> text, double pauseMs);

}  // namespace desk::x11
