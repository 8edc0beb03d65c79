// The active window and the process id that owns it.
#include "window/window.h"

namespace {

// The handle every check starts from: none.
constexpr uintptr_t initHandle = 0;

}  // namespace

WindowCheck::WindowCheck() : display_(openOwnDisplay()) {}

void initWindow(WindowCheck& check, uintptr_t handle) {
  check.setAtoms(LoadAtoms(check.display()));
  check.data() = MData{};
  setHandle(check, handle);
}

bool setHandle(WindowCheck& check, uintptr_t handle) {
  check.data() = MData{static_cast<Window>(handle)};
  publishWindow(check.data());
  return true;
}

MData GetActive(WindowCheck& check) {
  Display* display = check.display();
  if (check.atoms().WM_ACTIVE == None || display == nullptr) return {};
  XDismissErrors(display);
  const MData root{DefaultRootWindow(display)};
  if (XDataPtr data = GetWindowProperty(display, root, check.atoms().WM_ACTIVE)) {
    const auto active = static_cast<Window>(propertyItem(data, 0));
    if (active != 0) return {active};
  }
  // No window manager answer: fall back to the focus, which can be None or
  // PointerRoot; the "_NET_WM_PID" read that follows fails on either.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return {focus};
}

bool IsValid(WindowCheck& check) {
  initWindow(check, initHandle);
  check.data() = GetActive(check);
  publishWindow(check.data());
  if (check.data().XWin == 0 || check.display() == nullptr) return false;
  XDismissErrors(check.display());
  return GetWindowProperty(check.display(), check.data(), check.atoms().WM_PID) != nullptr;
}

int32_t WGetPID(WindowCheck& check) {
  if (!IsValid(check)) return 0;
  XDismissErrors(check.display());
  const XDataPtr data = GetWindowProperty(check.display(), check.data(), check.atoms().WM_PID);
  if (!data) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(propertyItem(data, 0)));
}
