// The key names of "KeyToggle".
#pragma once

#include <optional>
#include <string_view>

#include "desktop/capabilities.h"

namespace desk {

// The keysym that key name `name` stands for. A one-byte name is a character
// (see desk::keysymOfCharacter; keysym 0 for one without a key, which presses
// nothing but is still a key name). Other names come from the table, exact and
// case-sensitive ("enter", "f13", "audio_mute", ...); nothing for a name outside
// it, nor for "menu" and "num_clear", which the table knows but no key has.
std::optional<Keysym> keysymOfKeyName(std::string_view name);

}  // namespace desk
