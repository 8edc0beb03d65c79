#include "gnome/backend.h"

#include <cstdlib>
#include <memory>

#include "gnome/gnome_desktop.h"

namespace desk::gnome {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool probe() { return isSet("WAYLAND_DISPLAY"); }

std::optional<desk::Providers> start(std::string& note) {
  std::shared_ptr<GnomeDesktop> desktop = openGnomeDesktop(note);
  if (!desktop) return std::nullopt;
  std::shared_ptr<desk::Windows> windows;
  if (desktop->hasShellExtension()) windows = desktop;
  return desk::Providers{desktop, desktop, desktop, windows};
}

}  // namespace desk::gnome
