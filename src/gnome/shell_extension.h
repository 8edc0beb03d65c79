// What deskhand's GNOME Shell extension (gnome-shell/ in the source tree)
// answers on the session bus: the focused window's frame and process, a
// process's window, the pointer. GNOME Shell itself tells no client these.
// It also types text into the focused field as GNOME Shell's input method.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/capabilities.h"

namespace desk::gnome {

inline constexpr const char* kExtensionUuid = "deskhand@deskhand.github.io";

struct FocusedWindow {
  desk::Rect frame;
  int32_t pid = 0;  // 0: no window has the focus
};

// Each nullopt, with `error` set, when the extension does not answer.
std::optional<FocusedWindow> focusedWindow(sd_bus* bus, std::string& error);
// All zero when `pid` has no window.
std::optional<desk::Rect> windowOfProcess(sd_bus* bus, int32_t pid, std::string& error);
std::optional<desk::Point> shellPointer(sd_bus* bus, std::string& error);

struct FocusedApplication {
  std::string desktopId;  // "foot.desktop"; "" when it has none
  std::string windowClass;
};
std::optional<FocusedApplication> focusedApplication(sd_bus* bus, std::string& error);

// The keymap's group mutter types with (the user's current input source);
// nullopt, without an error, before GNOME Shell applied one.
std::optional<uint32_t> keyboardLayoutGroup(sd_bus* bus, std::string& error);

// Returns once GNOME Shell's input method has passed on every key it holds
// (IBus answers each asynchronously); false, with `error`, without an answer.
bool keysPassedOn(sd_bus* bus, std::string& error);

// Hands `text` (UTF-8) to the focused field as GNOME Shell's input method
// commits, tab and line feed as their keys: false, with nothing typed, where
// the focus takes no text from the input method.
// With `awaitField`, returns only once the field reported its text after
// the last change (bounded by the extension).
std::optional<bool> commitText(sd_bus* bus, const std::string& text, bool awaitField,
                               std::string& error);

}  // namespace desk::gnome
