// Atom cache, property reader, frame extents and X error dismissal of the
// window queries.
#include "window/xprops.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::mutex atoms_mutex;
WindowAtoms atoms;             // guarded by atoms_mutex until atoms_complete
std::atomic<bool> atoms_complete{false};

std::atomic<Window> mData{0};

// The X library keeps one error handler for the whole process, so the window
// queries of concurrent requests must agree on when it is theirs: it is
// swapped in when the first running check starts and restored when the last
// one ends. The handler the process had before (the survivable one installed
// at start-up) stays in mOld meanwhile.
std::mutex handler_mutex;
int running_checks = 0;                   // guarded by handler_mutex
XErrorHandler mOld = nullptr;             // guarded by handler_mutex

constexpr long kPropertyUnits = 8192;

bool isComplete(const WindowAtoms& loaded) {
  return loaded.WM_PID != None && loaded.WM_ACTIVE != None && loaded.WM_EXTENTS != None;
}

// One round trip for the three names; only_if_exists, so nothing is created.
WindowAtoms internKnownAtoms(Display* display) {
  std::array<char*, 3> names{const_cast<char*>("_NET_WM_PID"),
                             const_cast<char*>("_NET_ACTIVE_WINDOW"),
                             const_cast<char*>("_NET_FRAME_EXTENTS")};
  std::array<Atom, 3> found{};
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), True, found.data());
  return {found[0], found[1], found[2]};
}

}  // namespace

WindowAtoms LoadAtoms(Display* display) {
  if (atoms_complete.load(std::memory_order_acquire)) return atoms;
  const std::lock_guard lock(atoms_mutex);
  // A window manager that starts after us makes its names known later, so the
  // cache is looked up again until the server knows all three.
  if (!atoms_complete.load(std::memory_order_relaxed) && display != nullptr) {
    atoms = internKnownAtoms(display);
    if (isComplete(atoms)) atoms_complete.store(true, std::memory_order_release);
  }
  return atoms;
}

MData currentWindow() { return MData{mData.load()}; }

void publishWindow(MData window) { mData.store(window.XWin); }

void XFreeDeleter::operator()(void* data) const noexcept { XFree(data); }

XDataPtr GetWindowProperty(Display* display, MData win, Atom atom, uint32_t* items) {
  if (items != nullptr) *items = 0;
  if (atom == None || display == nullptr) return nullptr;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long bytes_after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, win.XWin, atom, 0, kPropertyUnits, False,
                                        AnyPropertyType, &actual_type, &actual_format, &count,
                                        &bytes_after, &raw);
  XDataPtr data(raw);
  // Items of 8 or 16 bits come packed, so reading them as longs would run past
  // the buffer: such a property counts as missing.
  if (status != Success || !data || count == 0 || actual_format != 32) return nullptr;
  if (items != nullptr) *items = static_cast<uint32_t>(count);
  return data;
}

long propertyItem(const XDataPtr& data, uint32_t index) {
  long item = 0;
  std::memcpy(&item, data.get() + index * sizeof(long), sizeof item);
  return item;
}

Bounds GetFrame(Display* display, MData win, const WindowAtoms& loaded) {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  uint32_t count = 0;
  if (XDataPtr data = GetWindowProperty(display, win, loaded.WM_EXTENTS, &count);
      data && count == 4) {
    // Each extent is the low 32 bits of its long, read as signed.
    left = static_cast<int32_t>(static_cast<uint32_t>(propertyItem(data, 0)));
    right = static_cast<int32_t>(static_cast<uint32_t>(propertyItem(data, 1)));
    top = static_cast<int32_t>(static_cast<uint32_t>(propertyItem(data, 2)));
    bottom = static_cast<int32_t>(static_cast<uint32_t>(propertyItem(data, 3)));
  }
  // Sums wrap in 32 bits, done unsigned to stay defined.
  return {left, top, static_cast<int32_t>(static_cast<uint32_t>(left) + static_cast<uint32_t>(right)),
          static_cast<int32_t>(static_cast<uint32_t>(top) + static_cast<uint32_t>(bottom))};
}

int XHandleError(Display*, XErrorEvent*) { return 0; }

ErrorDismissalScope::ErrorDismissalScope() {
  const std::lock_guard lock(handler_mutex);
  if (running_checks++ == 0) mOld = XSetErrorHandler(XHandleError);
}

ErrorDismissalScope::~ErrorDismissalScope() {
  const std::lock_guard lock(handler_mutex);
  if (--running_checks == 0) XSetErrorHandler(mOld);
}

void XDismissErrors(Display* display) {
  if (display == nullptr) return;
  // When the server has answered every request sent so far (each of the
  // window queries' requests waits for its reply), their errors have already
  // gone to the handler, and a sync would only cost a round trip.
  if (LastKnownRequestProcessed(display) + 1 == XNextRequest(display)) return;
  const ErrorDismissalScope scope;
  XSync(display, False);
}
