// The table of backends, tried in order, the way a compositor library picks
// its own: each row a probe (is it worth trying here?) and a start.
#include "app/backends.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#ifdef DESKHAND_WITH_GNOME
#include "gnome/backend.h"
#endif
#ifdef DESKHAND_WITH_KDE
#include "kde/backend.h"
#endif
#ifdef DESKHAND_WITH_WAYLAND
#include "wayland/backend.h"
#endif
#ifdef DESKHAND_WITH_X11
#include "x11/backend.h"
#endif

namespace desk {
namespace {

struct BackendRow {
  std::string_view name;
  bool (*probe)();
  // The providers, or nullopt; the note tells what was found, or why not.
  std::optional<Providers> (*start)(std::string& note);
};

// Wayland first, when the session names a compositor: an X server reachable
// there is Xwayland, which sees only X clients. The wlroots protocols before
// GNOME's interface, which only mutter offers, and KWin's fake input.
constexpr BackendRow kBackends[] = {
#ifdef DESKHAND_WITH_WAYLAND
    {"Wayland", wl::probe, wl::start},
#endif
#ifdef DESKHAND_WITH_GNOME
    {"GNOME", gnome::probe, gnome::start},
#endif
#ifdef DESKHAND_WITH_KDE
    {"KDE", kde::probe, kde::start},
#endif
#ifdef DESKHAND_WITH_X11
    {"X11", x11::probe, x11::start},
#endif
};

// The first backend that starts, with a line naming it when there is
// something to say: what it found, or why the ones before it failed. An X11
// session's output stays as it always was: silent.
Providers startFirstBackend() {
  std::string failure;
  for (const BackendRow& row : kBackends) {
    if (!row.probe()) continue;
    std::string note;
    std::optional<Providers> providers = row.start(note);
    if (!providers) {
      // The first failure reads as before; later ones follow it, named.
      if (!failure.empty()) failure.append("; ").append(row.name).append(": ");
      failure += note;
      continue;
    }
    // The chosen backend's own word first; else why the one before it failed.
    const std::string& said = note.empty() ? failure : note;
    if (!said.empty()) logLine("desktop: " + std::string(row.name) + ": " + said);
    return std::move(*providers);
  }
  if (!failure.empty()) logLine("desktop: none: " + failure);
  return {};
}

}  // namespace

Session& openSession() {
  auto* session = new Session(startFirstBackend());
  if (!session->lacking().empty()) logLine("desktop: this desktop lacks " + session->lacking());
  return *session;
}

}  // namespace desk
