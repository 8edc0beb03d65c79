// Windows and the pointer on KDE Plasma. KWin tells no client the active
// window, a process's window or the pointer, but its scripts see them: one
// script of ours, loaded into KWin once, asks deskhand over the session bus
// for the next question and calls back with the answer.
#pragma once

#include <memory>
#include <string>

#include "desktop/capabilities.h"
#include "desktop/terminal_apps.h"

namespace desk::kde {

class KWinScript : public desk::Windows, public desk::PointerPosition {
 public:
  // Unloads the script from KWin; questions are then answered without it.
  // The program's end never runs destructors, so its last step calls this.
  virtual void unload() = 0;
  // How the active window's application pastes: terminals with
  // Control+Shift+V; Control+V when that cannot be told.
  virtual desk::PasteKeys pasteKeys() = 0;
};

// Loads the script into the KWin on the session bus. Null, with `reason`
// saying why, where KWin's scripting cannot be reached. The script is unloaded
// when the object goes. While the script does not answer, the pointer is
// where `lastSet` says.
std::unique_ptr<KWinScript> loadKWinScript(std::shared_ptr<desk::PointerPosition> lastSet,
                                           std::string& reason);

}  // namespace desk::kde
