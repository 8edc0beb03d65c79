// Input and screen geometry on KDE Plasma's compositor (KWin), through its
// fake-input protocol, which KWin offers only to programs a desktop file
// authorises.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/capabilities.h"
#include "desktop/terminal_apps.h"

namespace desk::kde {

class KWinDesktop : public desk::Input, public desk::PointerPosition, public desk::Screen {
 public:
  // A step of the program's last one (finish()), after the keys and buttons
  // held are let go.
  virtual void alsoAtFinish(std::function<void()> step) = 0;
  // Tells, before a text is pasted, how the focused application pastes;
  // without it, Control+V.
  virtual void choosePasteKeysWith(std::function<desk::PasteKeys()> choose) = 0;
};

// Connects to the compositor WAYLAND_DISPLAY names. Null, with `reason` saying
// why, where KWin's fake input is not offered; `unauthorised` is then set when
// the compositor is KWin, which offers it to authorised programs only.
std::unique_ptr<KWinDesktop> openKWinDesktop(std::string& reason, bool& unauthorised);

}  // namespace desk::kde
