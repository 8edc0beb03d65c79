// The placement records on the root window, and putting keycodes back from them.
//
// The property holds 32-bit items, one record after another: owner, keycode,
// the two placed keysyms, the original row's group info, width and four key
// types, its number of keysyms, then those keysyms.
#include "x11/placed_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

namespace desk::x11 {
namespace {

constexpr char kPropertyName[] = "_DESKHAND_PLACED_KEYS";
constexpr size_t kHeaderItems = 11;
// Far more than 256 keycodes of four groups of four levels would need.
constexpr long kMostItems = 256 * (kHeaderItems + 16);
constexpr unsigned kMapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

Atom propertyAtom(Display* display) { return XInternAtom(display, kPropertyName, False); }

struct XFreeDeleter {
  void operator()(void* data) const noexcept {
    if (data != nullptr) XFree(data);
  }
};

struct XkbDescDeleter {
  void operator()(XkbDescPtr desc) const noexcept { XkbFreeKeyboard(desc, 0, True); }
};

}  // namespace

ServerGrab::ServerGrab(Display* display) : display_(display) {
  if (display_ != nullptr) XGrabServer(display_);
}

ServerGrab::~ServerGrab() {
  if (display_ == nullptr) return;
  XUngrabServer(display_);
  XSync(display_, False);
}

KeyRow rowOf(const _XkbDesc* constDesc, unsigned keycode) {
  auto* desc = const_cast<XkbDescPtr>(constDesc);
  KeyRow row;
  const XkbSymMapRec& map = desc->map->key_sym_map[keycode];
  row.groupInfo = map.group_info;
  row.width = map.width;
  for (size_t g = 0; g < row.types.size(); ++g) row.types[g] = map.kt_index[g];
  const KeySym* syms = XkbKeySymsPtr(desc, keycode);
  row.syms.assign(syms, syms + XkbKeyNumSyms(desc, keycode));
  return row;
}

bool setRow(_XkbDesc* desc, unsigned keycode, const KeyRow& row) {
  const int groups = XkbNumGroups(row.groupInfo);
  if (row.syms.size() != static_cast<size_t>(groups) * row.width) return false;
  KeySym* syms = XkbResizeKeySyms(desc, static_cast<int>(keycode), static_cast<int>(row.syms.size()));
  if (syms == nullptr && !row.syms.empty()) return false;
  XkbSymMapRec& map = desc->map->key_sym_map[keycode];
  map.group_info = static_cast<unsigned char>(row.groupInfo);
  map.width = static_cast<unsigned char>(row.width);
  for (size_t g = 0; g < row.types.size(); ++g) {
    map.kt_index[g] = static_cast<unsigned char>(row.types[g]);
  }
  std::copy(row.syms.begin(), row.syms.end(), syms);
  return true;
}

bool carriesPlacement(const _XkbDesc* constDesc, const Placement& placement) {
  auto* desc = const_cast<XkbDescPtr>(constDesc);
  const unsigned code = placement.keycode;
  if (code < desc->min_key_code || code > desc->max_key_code) return false;
  return XkbKeyNumGroups(desc, code) == 1 && XkbKeyNumSyms(desc, code) >= 2 &&
         XkbKeySym(desc, code, 0) == placement.placed[0] &&
         XkbKeySym(desc, code, 1) == placement.placed[1];
}

std::vector<Placement> readPlacements(Display* display) {
  std::vector<Placement> placements;
  if (display == nullptr) return placements;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), propertyAtom(display), 0, kMostItems,
                         False, XA_CARDINAL, &type, &format, &count, &after, &raw) != Success) {
    return placements;
  }
  const std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
  if (type != XA_CARDINAL || format != 32 || raw == nullptr) return placements;
  // 32-bit items arrive one per long.
  const auto* items = reinterpret_cast<const long*>(raw);
  const auto item = [items](size_t i) { return static_cast<uint32_t>(items[i]); };
  size_t at = 0;
  while (at + kHeaderItems <= count) {
    Placement p;
    p.owner = item(at);
    p.keycode = item(at + 1);
    p.placed = {item(at + 2), item(at + 3)};
    p.original.groupInfo = item(at + 4);
    p.original.width = item(at + 5);
    for (size_t g = 0; g < 4; ++g) p.original.types[g] = item(at + 6 + g);
    const size_t syms = item(at + 10);
    at += kHeaderItems;
    if (syms > count - at || p.keycode > 255) break;  // a damaged record ends the list
    for (size_t i = 0; i < syms; ++i) p.original.syms.push_back(item(at + i));
    at += syms;
    placements.push_back(std::move(p));
  }
  return placements;
}

void writePlacements(Display* display, const std::vector<Placement>& placements) {
  if (display == nullptr) return;
  const Window root = DefaultRootWindow(display);
  if (placements.empty()) {
    XDeleteProperty(display, root, propertyAtom(display));
    return;
  }
  std::vector<long> items;
  for (const Placement& p : placements) {
    items.insert(items.end(), {p.owner, p.keycode, p.placed[0], p.placed[1], p.original.groupInfo,
                               p.original.width, p.original.types[0], p.original.types[1],
                               p.original.types[2], p.original.types[3],
                               static_cast<long>(p.original.syms.size())});
    items.insert(items.end(), p.original.syms.begin(), p.original.syms.end());
  }
  XChangeProperty(display, root, propertyAtom(display), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()),
                  static_cast<int>(items.size()));
}

bool windowExists(Display* display, uint32_t window) {
  if (display == nullptr || window == 0) return false;
  XWindowAttributes attributes{};
  // A window that is gone answers with an error, which the process's handler
  // dismisses, and a zero status.
  return XGetWindowAttributes(display, window, &attributes) != 0;
}

size_t putBackPlacements(Display* display, const std::function<bool(const Placement&)>& mine) {
  if (display == nullptr) return 0;
  const ServerGrab grab(display);
  std::vector<Placement> all = readPlacements(display);
  const auto ours = std::stable_partition(all.begin(), all.end(),
                                          [&](const Placement& p) { return !mine(p); });
  if (ours == all.end()) return 0;
  const std::unique_ptr<XkbDescRec, XkbDescDeleter> current(
      XkbGetMap(display, kMapParts, XkbUseCoreKbd));
  size_t restored = 0;
  unsigned low = 255;
  unsigned high = 0;
  for (auto p = ours; current && p != all.end(); ++p) {
    if (!carriesPlacement(current.get(), *p)) continue;
    if (!setRow(current.get(), p->keycode, p->original)) continue;
    low = std::min(low, p->keycode);
    high = std::max(high, p->keycode);
    ++restored;
  }
  all.erase(ours, all.end());
  writePlacements(display, all);
  if (restored > 0) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(low);
    changes.num_key_syms = static_cast<unsigned char>(high - low + 1);
    XkbChangeMap(display, current.get(), &changes);
  }
  return restored;
}

size_t putBackOrphans(Display* display) {
  if (display == nullptr) return 0;
  // Cheap when there are no records, which is nearly always.
  if (readPlacements(display).empty()) return 0;
  return putBackPlacements(display,
                           [display](const Placement& p) { return !windowExists(display, p.owner); });
}

}  // namespace desk::x11
