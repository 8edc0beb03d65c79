// The on-screen rectangle of a window, the window manager's frame included.
#include "window/bounds.h"

namespace {

// Signed 32-bit arithmetic that wraps, done in unsigned to stay defined.
int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrappingSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The parent of `window`, 0 when the tree query fails.
Window parentOf(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* raw_children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, window, &root, &parent, &raw_children, &count);
  const XDataPtr children(reinterpret_cast<unsigned char*>(raw_children));
  return parent;
}

}  // namespace

Bounds get_bounds(uintptr_t pid, uintptr_t isHwnd) {
  WindowCheck check;
  if (!IsValid(check)) return {};
  XDismissErrors(check.display());
  const Bounds client = get_client(check, pid, isHwnd);
  const Bounds frame = GetFrame(check.display(), MData{static_cast<Window>(pid)}, check.atoms());
  return {wrappingSub(client.X, frame.X), wrappingSub(client.Y, frame.Y),
          wrappingAdd(client.W, frame.W), wrappingAdd(client.H, frame.H)};
}

Bounds get_client(WindowCheck& check, uintptr_t pid, uintptr_t) {
  if (!IsValid(check)) return {};
  Display* display = check.display();
  if (display == nullptr) return {};
  XDismissErrors(display);
  const auto window = static_cast<Window>(pid);
  const Window parent = parentOf(display, window);
  XWindowAttributes attr{};
  XGetWindowAttributes(display, window, &attr);
  int x = attr.x, y = attr.y;
  if (attr.root != parent) {
    // Reparented into a frame: the position is relative to the frame.
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, parent, attr.root, attr.x, attr.y, &root_x, &root_y, &child);
    x = root_x;
    y = root_y;
  }
  return {x, y, attr.width, attr.height};
}
