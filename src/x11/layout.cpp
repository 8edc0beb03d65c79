// Keyboard description cache of the input connection.
//
// Xlib's own copy of the map on a connection is only refreshed for changes it
// was told about, and the layout can change under us at any time (another
// client runs a layout switcher, typing places keysyms on free keycodes).
// So the cache asks for the keyboard extension's map, new-keyboard and
// group-change notifications on the input connection, drains them before
// every lookup and refetches the description after a change: once per
// placement, which covers a whole stretch of text.
#include "x11/layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>


namespace desk::x11 {
namespace {

Bool isKeyboardEvent(Display*, XEvent* event, XPointer eventBase) {
  return event->type == *reinterpret_cast<int*>(eventBase) ? True : False;
}

}  // namespace

void KeyboardLayout::DescDeleter::operator()(_XkbDesc* desc) const noexcept {
  XkbFreeKeyboard(desc, 0, True);
}

KeyboardLayout::~KeyboardLayout() = default;

// Starts following `display`. A reconnected input connection can reuse the
// old address, so a request count that went backwards also means a new one.
void KeyboardLayout::follow(Display* display) {
  const unsigned long request = XNextRequest(display);
  if (display_ == display && eventBase_ >= 0 && request >= lastRequest_) {
    lastRequest_ = request;
    return;
  }
  display_ = display;
  desc_.reset();
  stale_ = true;
  group_ = 0;
  int opcode = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &eventBase_, &errorBase, &major, &minor)) {
    eventBase_ = -1;
    lastRequest_ = 0;
    return;
  }
  // Selected before the first fetch, so no change can slip between the two.
  const unsigned long mapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, mapEvents, mapEvents);
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                        XkbGroupStateMask);
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group_ = state.group;
  lastRequest_ = XNextRequest(display);
}

void KeyboardLayout::drainNotifications(Display* display) {
  XEvent event;
  while (XCheckIfEvent(display, &event, isKeyboardEvent, reinterpret_cast<XPointer>(&eventBase_))) {
    const auto& any = reinterpret_cast<const XkbAnyEvent&>(event);
    switch (any.xkb_type) {
      case XkbStateNotify:
        group_ = reinterpret_cast<const XkbStateNotifyEvent&>(event).group;
        break;
      case XkbMapNotify:
      case XkbNewKeyboardNotify:
        stale_ = true;
        break;
      default:
        break;
    }
  }
}

// The current description, or null without the keyboard extension or when it
// cannot be read. Needs mutex_.
XkbDescPtr KeyboardLayout::currentDescription(Display* display) {
  follow(display);
  if (eventBase_ < 0) return nullptr;
  drainNotifications(display);
  if (stale_ || !desc_) {
    desc_.reset(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    stale_ = desc_ == nullptr;
  }
  return desc_.get();
}

unsigned KeyboardLayout::keycodeOf(Display* display, unsigned long sym) {
  if (display == nullptr || sym == NoSymbol) return 0;
  const std::lock_guard lock(mutex_);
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

unsigned long KeyboardLayout::keysymOf(Display* display, unsigned keycode, unsigned mods) {
  if (display == nullptr || keycode == 0) return NoSymbol;
  const std::lock_guard lock(mutex_);
  const XkbDescPtr desc = currentDescription(display);
  if (desc == nullptr || keycode < desc->min_key_code || keycode > desc->max_key_code) {
    return NoSymbol;
  }
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  const unsigned state = XkbBuildCoreState(mods, group_);
  if (!XkbTranslateKeyCode(desc, static_cast<KeyCode>(keycode), state, &consumed, &sym)) {
    return NoSymbol;
  }
  return sym;
}

void KeyboardLayout::takeNotifications(Display* display) {
  if (display == nullptr) return;
  const std::lock_guard lock(mutex_);
  if (display_ == nullptr) return;
  follow(display);
  if (eventBase_ >= 0) drainNotifications(display);
}

}  // namespace desk::x11
