// The active window and window rectangles. Every request here waits for its
// reply, so a protocol error (a window that vanished under the query) meets
// the process's error handler at once and leaves the request's zeroed outputs.
#include "x11/window.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/narrow.h"
#include "x11/connection.h"

namespace x11 {
namespace {

// The three atoms the queries read. A 0 atom is one the server did not know
// when the cache was last loaded.
struct WindowAtoms {
  Atom pid = None;
  Atom active = None;
  Atom frameExtents = None;
};

// Takes no other lock while held.
std::mutex atoms_mutex;
WindowAtoms atoms;  // guarded by atoms_mutex until atoms_complete
std::atomic<bool> atoms_complete{false};

constexpr long kPropertyUnits = 8192;

// One round trip for the three names; only_if_exists, so nothing is created.
WindowAtoms internKnownAtoms(Display* display) {
  std::array<char*, 3> names{const_cast<char*>("_NET_WM_PID"),
                             const_cast<char*>("_NET_ACTIVE_WINDOW"),
                             const_cast<char*>("_NET_FRAME_EXTENTS")};
  std::array<Atom, 3> found{};
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), True, found.data());
  return {found[0], found[1], found[2]};
}

// The atom cache, loaded through `display` while it is incomplete: a window
// manager that starts after us makes its names known later. The cache is
// published whole, never some atoms of a load without the others.
WindowAtoms loadAtoms(Display* display) {
  if (atoms_complete.load(std::memory_order_acquire)) return atoms;
  const std::lock_guard lock(atoms_mutex);
  if (!atoms_complete.load(std::memory_order_relaxed)) {
    atoms = internKnownAtoms(display);
    if (atoms.pid != None && atoms.active != None && atoms.frameExtents != None) {
      atoms_complete.store(true, std::memory_order_release);
    }
  }
  return atoms;
}

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};
// A buffer the X library allocated.
using XDataPtr = std::unique_ptr<unsigned char, XFreeDeleter>;

// A property of 32-bit items. Xlib hands them over as an array of longs, one
// item per long.
struct Property {
  XDataPtr data;
  uint32_t items = 0;

  explicit operator bool() const { return data != nullptr; }
  long item(uint32_t index) const {
    long value = 0;
    std::memcpy(&value, data.get() + index * sizeof(long), sizeof value);
    return value;
  }
};

// Reads up to 8192 32-bit units of `atom` on `window`, whatever its type.
// Empty when the atom is 0, the request fails, the value is empty or its items
// are not 32-bit ones (items of 8 or 16 bits come packed, so reading them as
// longs would run past the buffer).
Property readProperty(Display* display, Window window, Atom atom) {
  if (atom == None) return {};
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long bytes_after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, atom, 0, kPropertyUnits, False,
                                        AnyPropertyType, &actual_type, &actual_format, &count,
                                        &bytes_after, &raw);
  XDataPtr data(raw);
  if (status != Success || !data || count == 0 || actual_format != 32) return {};
  return {std::move(data), static_cast<uint32_t>(count)};
}

// The active window: "_NET_ACTIVE_WINDOW" on the root, else the input focus
// (which may be None or PointerRoot; reading a property of either fails). 0
// when the server does not know the atom.
Window activeWindow(Display* display, const WindowAtoms& known) {
  if (known.active == None) return 0;
  if (const Property active = readProperty(display, DefaultRootWindow(display), known.active)) {
    if (const auto window = static_cast<Window>(active.item(0)); window != 0) return window;
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// The active window's "_NET_WM_PID", empty when there is no active window or
// it carries none.
Property activeProcessProperty(Display* display, const WindowAtoms& known) {
  const Window active = activeWindow(display, known);
  if (active == 0) return {};
  return readProperty(display, active, known.pid);
}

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

// The client rectangle of `window` in root coordinates, without border and
// frame.
desk::Rect clientRect(Display* display, Window window) {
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

// The frame extents of `window` as x = left, y = top, w = left + right,
// h = top + bottom; all 0 when the window has no 4-item "_NET_FRAME_EXTENTS".
desk::Rect frameExtents(Display* display, Window window, const WindowAtoms& known) {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  if (const Property extents = readProperty(display, window, known.frameExtents);
      extents && extents.items == 4) {
    left = low32(extents.item(0));
    right = low32(extents.item(1));
    top = low32(extents.item(2));
    bottom = low32(extents.item(3));
  }
  return {left, top, wrappingAdd(left, right), wrappingAdd(top, bottom)};
}

}  // namespace

int32_t activeProcessId() {
  const std::shared_ptr<Display> display = queryDisplay();
  if (!display) return 0;
  const Property pid = activeProcessProperty(display.get(), loadAtoms(display.get()));
  return pid ? low32(pid.item(0)) : 0;
}

desk::Rect windowRect(uint32_t window) {
  const std::shared_ptr<Display> display = queryDisplay();
  if (!display) return {};
  const WindowAtoms known = loadAtoms(display.get());
  if (!activeProcessProperty(display.get(), known)) return {};
  const desk::Rect client = clientRect(display.get(), window);
  const desk::Rect frame = frameExtents(display.get(), window, known);
  return {wrappingSub(client.x, frame.x), wrappingSub(client.y, frame.y),
          wrappingAdd(client.w, frame.w), wrappingAdd(client.h, frame.h)};
}

}  // namespace x11
