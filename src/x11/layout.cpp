// Keyboard description cache of the shared connection.
//
// Xlib's own copy of the map on a connection is only refreshed for changes it
// was told about, and the layout can change under us at any time (another
// client runs a layout switcher, typing places keysyms on free keycodes).
// So the cache asks for the keyboard extension's map, new-keyboard and
// group-change notifications on the shared connection, drains them before
// every lookup and refetches the description after a change: once per
// placement, which covers a whole stretch of text.
#include "x11/layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <mutex>

#include "x11/connection.h"

namespace x11 {
namespace {

struct XkbDescDeleter {
  void operator()(XkbDescPtr desc) const noexcept { XkbFreeKeyboard(desc, 0, True); }
};
using XkbDesc = std::unique_ptr<XkbDescRec, XkbDescDeleter>;

struct LayoutCache {
  Display* display = nullptr;  // the connection the selections were made on
  unsigned long lastRequest = 0;
  int eventBase = -1;
  XkbDesc desc;
  bool stale = true;
  int group = 0;
};

// Second in the lock order (x11/connection.h): taken under the key placer's
// lock, and takes the shared connection's.
std::mutex cacheMutex;
LayoutCache cache;  // guarded by cacheMutex

Bool isKeyboardEvent(Display*, XEvent* event, XPointer eventBase) {
  return event->type == *reinterpret_cast<int*>(eventBase) ? True : False;
}

// Starts following `display`. A reconnected shared connection can reuse the
// old address, so a request count that went backwards also means a new one.
void follow(Display* display) {
  const unsigned long request = XNextRequest(display);
  if (cache.display == display && cache.eventBase >= 0 && request >= cache.lastRequest) {
    cache.lastRequest = request;
    return;
  }
  cache = LayoutCache{};
  cache.display = display;
  int opcode = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &cache.eventBase, &errorBase, &major, &minor)) {
    cache.eventBase = -1;
    return;
  }
  // Selected before the first fetch, so no change can slip between the two.
  const unsigned long mapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, mapEvents, mapEvents);
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                        XkbGroupStateMask);
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) cache.group = state.group;
  cache.lastRequest = XNextRequest(display);
}

void drainNotifications(Display* display) {
  XEvent event;
  while (XCheckIfEvent(display, &event, isKeyboardEvent, reinterpret_cast<XPointer>(&cache.eventBase))) {
    const auto& any = reinterpret_cast<const XkbAnyEvent&>(event);
    switch (any.xkb_type) {
      case XkbStateNotify:
        cache.group = reinterpret_cast<const XkbStateNotifyEvent&>(event).group;
        break;
      case XkbMapNotify:
      case XkbNewKeyboardNotify:
        cache.stale = true;
        break;
      default:
        break;
    }
  }
}

// The current description, or null without the keyboard extension or when it
// cannot be read. Caller holds cacheMutex.
XkbDescPtr currentDescription(Display* display) {
  follow(display);
  if (cache.eventBase < 0) return nullptr;
  drainNotifications(display);
  if (cache.stale || !cache.desc) {
    cache.desc.reset(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    cache.stale = cache.desc == nullptr;
  }
  return cache.desc.get();
}

}  // namespace

unsigned keycodeOfKeysym(Display* display, unsigned long sym) {
  if (display == nullptr || sym == NoSymbol) return 0;
  const std::lock_guard lock(cacheMutex);
  const XkbDescPtr desc = currentDescription(display);
  if (desc == nullptr) return XKeysymToKeycode(display, sym);
  for (int position = 0;; ++position) {
    bool anyKeyThatWide = false;
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
      if (position >= XkbKeyNumSyms(desc, code)) continue;
      anyKeyThatWide = true;
      if (XkbKeySym(desc, code, position) == sym) return static_cast<unsigned>(code);
    }
    if (!anyKeyThatWide) return 0;
  }
}

unsigned long keysymOfKey(Display* display, unsigned keycode, unsigned mods) {
  if (display == nullptr || keycode == 0) return NoSymbol;
  const std::lock_guard lock(cacheMutex);
  const XkbDescPtr desc = currentDescription(display);
  if (desc == nullptr || keycode < desc->min_key_code || keycode > desc->max_key_code) {
    return NoSymbol;
  }
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  const unsigned state = XkbBuildCoreState(mods, cache.group);
  if (!XkbTranslateKeyCode(desc, static_cast<KeyCode>(keycode), state, &consumed, &sym)) {
    return NoSymbol;
  }
  return sym;
}

void takeKeyboardNotifications() {
  const std::lock_guard lock(cacheMutex);
  if (cache.display == nullptr) return;
  Display* display = sharedDisplay();
  if (display == nullptr) return;
  follow(display);
  if (cache.eventBase >= 0) drainNotifications(display);
}

}  // namespace x11
