// Input, pointer position and screen geometry on GNOME's compositor (mutter),
// through its remote-desktop interface on the session bus.
#pragma once

#include <memory>
#include <string>

#include "desktop/capabilities.h"

namespace desk::gnome {

// One session-bus connection and one remote-desktop session, opened again on
// the next request after mutter closed it or went away. Windows and the exact
// pointer position come from deskhand's GNOME Shell extension where it is
// enabled. Calls are safe from any number of threads; none waits on the bus
// longer than a bounded time.
class GnomeDesktop : public desk::Input,
                     public desk::PointerPosition,
                     public desk::Screen,
                     public desk::Windows {
 public:
  // Whether the extension answered at start.
  [[nodiscard]] virtual bool hasShellExtension() const = 0;
};

// Connects to the session bus and starts a remote-desktop session. Null, with
// `reason` saying why, when mutter's interface is not there or refuses;
// `reason` otherwise tells what was found.
std::unique_ptr<GnomeDesktop> openGnomeDesktop(std::string& reason);

}  // namespace desk::gnome
