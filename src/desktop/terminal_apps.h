// Which applications are terminals: they paste with Control+Shift+V, and take
// Control+V as a key of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desk {

// The keystroke that pastes into the focused application.
enum class PasteKeys { controlV, controlShiftV };

// Whether the application whose desktop file is `desktopId` ("foot" or
// "foot.desktop"), or failing that whose window class is `windowClass`, is a
// terminal: its desktop file, found where the XDG base directories say, lists
// the category TerminalEmulator. False where no such file is found.
bool isTerminalApplication(std::string_view desktopId, std::string_view windowClass);

// The folders desktop files are looked for in, most important first.
std::vector<std::string> applicationFolders();

}  // namespace desk
