#include "kde/backend.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "kde/kwin_desktop.h"
#include "kde/kwin_script.h"

namespace desk::kde {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string thisProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : "deskhand";
}

// Where the user's own desktop files go.
std::string applicationsFolder() {
  if (isSet("XDG_DATA_HOME")) return std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
  return "~/.local/share/applications";
}

}  // namespace

bool probe() { return isSet("WAYLAND_DISPLAY"); }

std::optional<desk::Providers> start(std::string& note) {
  bool unauthorised = false;
  std::shared_ptr<KWinDesktop> desktop = openKWinDesktop(note, unauthorised);
  if (!desktop) {
    // The fix on a line of its own: without it deskhand reaches only X
    // clients here.
    if (unauthorised) {
      logLine("desktop: KDE: deskhand lacks KWin's authorisation for its fake input: install " +
              applicationsFolder() +
              "/deskhand.desktop with the lines \"[Desktop Entry]\", \"Type=Application\", "
              "\"Name=deskhand\", \"NoDisplay=true\", \"Exec=" + thisProgram() +
              "\" and \"X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\"");
    }
    return std::nullopt;
  }
  std::string why;
  std::shared_ptr<KWinScript> script = loadKWinScript(desktop, why);
  if (!script) {
    note += ", the pointer's position as last set (" + why + ")";
    return desk::Providers{desktop, desktop, desktop, nullptr};
  }
  note += ", windows and the pointer from KWin's script";
  // Weak: the script already holds the desktop.
  desktop->alsoAtFinish([weak = std::weak_ptr<KWinScript>(script)] {
    if (const std::shared_ptr<KWinScript> alive = weak.lock()) alive->unload();
  });
  desktop->choosePasteKeysWith([weak = std::weak_ptr<KWinScript>(script)] {
    const std::shared_ptr<KWinScript> alive = weak.lock();
    return alive ? alive->pasteKeys() : desk::PasteKeys::controlV;
  });
  return desk::Providers{desktop, script, desktop, script};
}

}  // namespace desk::kde
