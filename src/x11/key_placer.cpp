// Placing keysyms on free keycodes in batches, pressing them, and putting the
// keyboard map back.
//
// Placements and restores go through the keyboard extension, one SetMap
// request per change for the range of keycodes involved: the keys in between
// are sent as they are, so their keysyms and key types do not change, and
// every client gets one notification per change. A placed keycode gets one
// group of the TWO_LEVEL type, so the second level is typed with Shift
// whatever its keysyms are (the core protocol's rules would split a lone cased
// keysym into its lower and upper case, or make a pair follow Caps Lock).
#include "x11/key_placer.h"

#include "x11/held_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace desk::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The largest stretch typed under the lock at once, so concurrent requests
// take turns.
constexpr size_t kMaxChunk = 256;
// Actions too: changing a key's type resizes its actions when it has them.
constexpr unsigned kMapParts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

// How much the guard and settle times grow with our own slowest recent round
// trip (a sync after presses), and how fast that figure decays per sync.
constexpr double kGuardPerRoundTrip = 5.0;
constexpr double kSettlePerRoundTrip = 2.0;
constexpr double kRoundTripDecay = 0.92;
// Presses sent between two waits for the server.
constexpr unsigned kPressesPerSync = 16;
constexpr double kMostLagMs = 500.0;
// The slowest pace at which a client is assumed to take in key presses: 250
// a second, well below what a browser or a terminal manages even on a busy
// machine.
constexpr double kClientPressMs = 4.0;
constexpr std::chrono::milliseconds kLongestWaitForClients{800};

bool isEmptyRow(XkbDescPtr desc, unsigned code) {
  const int count = XkbKeyNumSyms(desc, code);
  const KeySym* syms = XkbKeySymsPtr(desc, code);
  return std::all_of(syms, syms + count, [](KeySym sym) { return sym == NoSymbol; });
}

unsigned firstShiftKeycode(Display* display) {
  const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
      XGetModifierMapping(display), XFreeModifiermap);
  if (!modifiers) return 0;
  for (int i = 0; i < modifiers->max_keypermod; ++i) {
    const KeyCode code = modifiers->modifiermap[ShiftMapIndex * modifiers->max_keypermod + i];
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

void KeyPlacer::XkbDescDeleter::operator()(_XkbDesc* desc) const noexcept {
  XkbFreeKeyboard(desc, 0, True);
}

KeyPlacer::KeyPlacer(InputConnection& input, HeldInput& held, Timing timing)
    : timing_(timing), input_(input), held_(held) {
  // Where no thread can be started the map goes back only at stop.
  try {
    watcher_ = std::thread([this] { watchIdle(); });
  } catch (const std::system_error&) {
  }
}

KeyPlacer::~KeyPlacer() { finish(); }

// Follows the input connection: a new one (the server came back) gets a new
// window to name our records and a look for orphans first.
bool KeyPlacer::connect() {
  Display* current = input_.current();
  if (current == nullptr) return false;
  if (current == display_) return true;
  display_ = current;
  shiftCode_ = firstShiftKeycode(display_);
  // An unmapped window whose life is this connection's names our records.
  window_ = static_cast<uint32_t>(XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0,
                                                CopyFromParent, InputOnly, CopyFromParent, 0, nullptr));
  held_.setPlacerWindow(window_);
  // Keycodes left placed by a process that died with its watcher.
  putBackOrphans(display_);
  return true;
}

KeyPlacer::XkbDesc KeyPlacer::fetchMap() {
  // Null for a lost server (the input connection notices) or no keyboard
  // extension.
  return XkbDesc(XkbGetMap(display_, kMapParts, XkbUseCoreKbd));
}

// Every keycode this placer wrote must still carry what it wrote. Anything
// else means the layout was changed under it (setxkbmap, a layout switcher);
// then the new layout is the one to keep: keycodes that changed are not put
// back, and this placer starts afresh.
void KeyPlacer::reconcile(_XkbDesc* current) {
  const bool kept = std::all_of(slots_.begin(), slots_.end(), [&](const Slot& slot) {
    return slot.syms[0] == NoSymbol ||
           carriesPlacement(current, Placement{window_, slot.code,
                                               {static_cast<uint32_t>(slot.syms[0]),
                                                static_cast<uint32_t>(slot.syms[1])},
                                               {}});
  });
  if (kept) return;
  putBackPlacements(display_, [this](const Placement& p) { return p.owner == window_; });
  forget();
}

void KeyPlacer::readOthers() {
  others_.fill(false);
  for (const Placement& p : readPlacements(display_)) {
    if (p.owner != window_ && p.keycode < others_.size()) others_[p.keycode] = true;
  }
}

void KeyPlacer::forget() {
  slots_.clear();
  for (auto& placed : placedCodes_) placed.store(false, std::memory_order_release);
}

bool KeyPlacer::anyPlaced() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const Slot& s) { return s.syms[0] != NoSymbol; });
}

// A slot this placer has not written and no other process holds.
bool KeyPlacer::isFree(const Slot& slot) const {
  return slot.syms[0] == NoSymbol && slot.heldSym == NoSymbol && !others_[slot.code];
}

// The keycodes that may be placed on: those that hold nothing, then the spare
// keycode one below the highest.
void KeyPlacer::ensureSlots(_XkbDesc* current) {
  if (!slots_.empty()) return;
  XkbDescPtr desc = current;
  const unsigned high = std::min<unsigned>(desc->max_key_code, placedCodes_.size() - 1);
  for (unsigned code = desc->min_key_code; code <= high; ++code) {
    if (isEmptyRow(desc, code)) slots_.emplace_back().code = code;
  }
  const unsigned spare = desc->max_key_code - 1U;
  if (spare <= high && std::none_of(slots_.begin(), slots_.end(),
                                    [spare](const Slot& s) { return s.code == spare; })) {
    slots_.emplace_back().code = spare;
  }
}

int KeyPlacer::slotOf(unsigned long keysym, bool levelOneOnly) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (slot.heldSym != NoSymbol) continue;
    if (slot.syms[0] == keysym || (!levelOneOnly && slot.syms[1] == keysym)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Writes `fresh` onto the second level of keycodes that carry one keysym on
// both levels (their first level, all their presses so far were typed with,
// stays), then in pairs (a lone one on both levels) onto free slots, then onto
// the ones pressed longest ago that this stretch does not use, in one change;
// waits for the guard time of what it overwrites, and afterwards for clients
// to take the change in.
KeyPlacer::Placed KeyPlacer::place(const std::vector<unsigned long>& fresh,
                                   const std::vector<bool>& usedSlots, bool secondLevels) {
  std::vector<size_t> filled;
  size_t next = 0;
  for (size_t i = 0; secondLevels && i < slots_.size() && next < fresh.size(); ++i) {
    if (isLone(slots_[i])) {
      filled.push_back(i);
      ++next;
    }
  }
  std::vector<std::pair<unsigned long, unsigned long>> pairs;
  for (size_t i = next; i < fresh.size(); i += 2) {
    pairs.emplace_back(fresh[i], i + 1 < fresh.size() ? fresh[i + 1] : fresh[i]);
  }
  std::vector<size_t> chosen;
  for (size_t i = 0; i < slots_.size() && chosen.size() < pairs.size(); ++i) {
    if (isFree(slots_[i])) chosen.push_back(i);
  }
  std::vector<size_t> evictable;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].syms[0] != NoSymbol && slots_[i].heldSym == NoSymbol && !usedSlots[i] &&
        std::find(filled.begin(), filled.end(), i) == filled.end()) {
      evictable.push_back(i);
    }
  }
  std::sort(evictable.begin(), evictable.end(), [this](size_t a, size_t b) {
    return slots_[a].lastPress < slots_[b].lastPress;
  });
  Clock::time_point settledAt{};
  for (size_t i = 0; i < evictable.size() && chosen.size() < pairs.size(); ++i) {
    chosen.push_back(evictable[i]);
    settledAt = std::max(settledAt, slots_[evictable[i]].lastPress + guard());
  }
  if (chosen.size() < pairs.size()) return Placed::failed;

  std::this_thread::sleep_until(settledAt);
  const Placed written = writePlacement(filled, fresh, chosen, pairs);
  if (written != Placed::done) return written;

  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < filled.size(); ++i) slots_[filled[i]].syms[1] = fresh[i];
  for (size_t i = 0; i < pairs.size(); ++i) {
    Slot& slot = slots_[chosen[i]];
    slot.syms[0] = pairs[i].first;
    slot.syms[1] = pairs[i].second;
    slot.lastPress = now;
    placedCodes_[slot.code].store(true, std::memory_order_release);
  }
  std::this_thread::sleep_for(settle());
  return Placed::done;
}

// The change itself, under a server grab: the map and the records are read
// afresh, so that another process's change between our reading and our
// writing is neither undone nor overwritten. The records go out before the
// map, so that they always name at least what the map carries.
KeyPlacer::Placed KeyPlacer::writePlacement(
    const std::vector<size_t>& filled, const std::vector<unsigned long>& fresh,
    const std::vector<size_t>& chosen,
    const std::vector<std::pair<unsigned long, unsigned long>>& pairs) {
  Display* display = display_;
  const ServerGrab grab(display);
  XkbDesc current = fetchMap();
  if (!current) return Placed::failed;
  std::vector<Placement> records = readPlacements(display);
  std::erase_if(records, [this](const Placement& p) { return p.owner == window_; });
  const unsigned spare = current->max_key_code - 1U;
  bool contended = false;
  for (const size_t i : chosen) {
    Slot& slot = slots_[i];
    if (slot.syms[0] != NoSymbol) continue;  // ours already
    const bool taken = std::any_of(records.begin(), records.end(),
                                   [&](const Placement& p) { return p.keycode == slot.code; });
    if (taken || (slot.code != spare && !isEmptyRow(current.get(), slot.code))) {
      others_[slot.code] = true;
      contended = true;
    }
  }
  if (contended) return Placed::contended;

  unsigned low = 255;
  unsigned high = 0;
  for (size_t i = 0; i < filled.size(); ++i) {
    const unsigned code = slots_[filled[i]].code;
    XkbKeySymsPtr(current.get(), code)[1] = fresh[i];
    low = std::min(low, code);
    high = std::max(high, code);
  }
  int types[XkbNumKbdGroups] = {XkbTwoLevelIndex, XkbTwoLevelIndex, XkbTwoLevelIndex,
                                XkbTwoLevelIndex};
  std::vector<KeyRow> originals(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Slot& slot = slots_[chosen[i]];
    const unsigned code = slot.code;
    originals[i] = slot.syms[0] != NoSymbol ? slot.original : rowOf(current.get(), code);
    if (XkbChangeTypesOfKey(current.get(), static_cast<int>(code), 1, XkbGroup1Mask, types,
                            nullptr) != Success ||
        XkbKeyNumSyms(current.get(), code) < 2) {
      return Placed::failed;
    }
    XkbKeySymsPtr(current.get(), code)[0] = pairs[i].first;
    XkbKeySymsPtr(current.get(), code)[1] = pairs[i].second;
    low = std::min(low, code);
    high = std::max(high, code);
  }

  // Our records as they will be: every slot this placer holds, with the new
  // keysyms where this change writes them.
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    Placement p{window_, slot.code, {static_cast<uint32_t>(slot.syms[0]),
                                     static_cast<uint32_t>(slot.syms[1])}, slot.original};
    if (const auto f = std::find(filled.begin(), filled.end(), i); f != filled.end()) {
      p.placed[1] = static_cast<uint32_t>(fresh[static_cast<size_t>(f - filled.begin())]);
    }
    if (const auto c = std::find(chosen.begin(), chosen.end(), i); c != chosen.end()) {
      const auto at = static_cast<size_t>(c - chosen.begin());
      p.placed = {static_cast<uint32_t>(pairs[at].first), static_cast<uint32_t>(pairs[at].second)};
      p.original = originals[at];
    }
    if (p.placed[0] != NoSymbol) records.push_back(std::move(p));
  }
  writePlacements(display, records);

  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(low);
  changes.num_key_syms = static_cast<unsigned char>(high - low + 1);
  XkbChangeMap(display, current.get(), &changes);
  for (size_t i = 0; i < pairs.size(); ++i) slots_[chosen[i]].original = originals[i];
  return Placed::done;
}

// Clients are slow when the machine is: the guard and settle times grow with
// the slowest recent round trip of our own, and shrink back as it speeds up.
std::chrono::milliseconds KeyPlacer::guard() const {
  const double lagged = std::min(kGuardPerRoundTrip * slowRoundTripMs_, kMostLagMs);
  return std::max(timing_.guard, std::chrono::milliseconds(static_cast<int64_t>(lagged)));
}

std::chrono::milliseconds KeyPlacer::settle() const {
  const double lagged = std::min(kSettlePerRoundTrip * slowRoundTripMs_, kMostLagMs);
  return std::max(timing_.settle, std::chrono::milliseconds(static_cast<int64_t>(lagged)));
}

// A client busy with earlier events takes a press in only after them: the
// time a client that takes in kClientPressMs per press would get to this one.
// A keycode is rewritten only a guard time after that, so a client that falls
// behind fast typing still decodes every press with the map it was typed for.
KeyPlacer::Clock::time_point KeyPlacer::takenIn() {
  // Characters typed outside the placer came before this press too.
  const size_t before = typedElsewhere_.exchange(0, std::memory_order_relaxed);
  takenInBy_ = std::max(takenInBy_, Clock::now()) +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double, std::milli>(kClientPressMs * (1 + before)));
  // The watcher waits for it too before it puts the map back.
  held_.placedPressTakenInBy(takenInBy_);
  return takenInBy_;
}

void KeyPlacer::typedElsewhere(size_t characters) {
  typedElsewhere_.fetch_add(characters, std::memory_order_relaxed);
}

// Sends a press and its release without waiting for the server: the
// stretch's presses go out back to back, and sync() waits for them.
void KeyPlacer::press(unsigned code, bool shift) {
  Display* display = display_;
  if (display == nullptr || (shift && shiftCode_ == 0)) return;
  if (shift) XTestFakeKeyEvent(display, shiftCode_, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shiftCode_, False, CurrentTime);
  // Flushed at once, so that pauses the caller takes between characters
  // fall between their events.
  XFlush(display);
  if (++unsynced_ >= kPressesPerSync) sync();
}

// Waits until the server has acted on every press sent; the time that takes
// is our measure of how slow the server (and so its clients) is right now.
void KeyPlacer::sync() {
  Display* display = display_;
  if (display == nullptr || unsynced_ == 0) {
    unsynced_ = 0;
    return;
  }
  const Clock::time_point start = Clock::now();
  XSync(display, False);
  unsynced_ = 0;
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  slowRoundTripMs_ = std::max(took, slowRoundTripMs_ * kRoundTripDecay);
}

size_t KeyPlacer::typeChunk(std::span<const unsigned long> keysyms, const std::vector<bool>& own,
                            size_t pos, const TypeOwn& typeOwn, const After& after) {
  const size_t limit = std::min(keysyms.size(), pos + kMaxChunk);
  XkbDesc current;
  if (!finished_ && connect()) current = fetchMap();
  if (!current) {
    // Without a map only the caller's own keys can be typed.
    for (size_t i = pos; i < limit; ++i) {
      if (own[i]) typeOwn(i);
      if (after) after(i, false);
    }
    return limit;
  }
  reconcile(current.get());
  readOthers();
  ensureSlots(current.get());
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);

  // What the keyboard types as it stands, keys this placer wrote left out:
  // each keysym's lowest keycode without Shift, else with it.
  std::unordered_map<unsigned long, std::pair<unsigned, bool>> standing;
  for (const bool shift : {false, true}) {
    const unsigned mods = XkbBuildCoreState(shift ? ShiftMask : 0, state.group);
    for (unsigned code = current->min_key_code; code <= current->max_key_code; ++code) {
      if (holds(code) || others_[code]) continue;
      KeySym sym = NoSymbol;
      unsigned consumed = 0;
      if (XkbTranslateKeyCode(current.get(), static_cast<KeyCode>(code), mods, &consumed, &sym) &&
          sym != NoSymbol) {
        standing.emplace(sym, std::make_pair(code, shift));
      }
    }
  }

  // The stretch: as far as its missing keysyms fit on the free keycodes and
  // on placed ones it does not use.
  std::vector<unsigned long> fresh;
  std::vector<bool> used(slots_.size(), false);
  // Room in keysyms: a keycode's free second level, or both levels of a
  // keycode the stretch does not use.
  const auto fits = [&](size_t freshCount) {
    size_t room = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].heldSym != NoSymbol || others_[slots_[i].code]) continue;
      if (isLone(slots_[i])) {
        room += 1;
      } else if (!used[i]) {
        room += 2;
      }
    }
    return freshCount <= room;
  };
  size_t end = pos;
  for (; end < limit; ++end) {
    const unsigned long sym = keysyms[end];
    if (own[end] || sym == NoSymbol || standing.contains(sym)) continue;
    if (const int slot = slotOf(sym, false); slot >= 0) {
      if (used[static_cast<size_t>(slot)]) continue;
      used[static_cast<size_t>(slot)] = true;
      if (fits(fresh.size())) continue;
      used[static_cast<size_t>(slot)] = false;
      break;
    }
    if (std::find(fresh.begin(), fresh.end(), sym) != fresh.end()) continue;
    if (!fits(fresh.size() + 1)) break;
    fresh.push_back(sym);
  }
  if (end == pos) {
    // Not even this one character fits: every keycode is held down.
    if (after) after(pos, false);
    return pos + 1;
  }
  const Placed placed = fresh.empty() ? Placed::failed : place(fresh, used, true);
  // Another process took a keycode this stretch counted on: plan it again.
  if (placed == Placed::contended) return pos;
  const bool changed = placed == Placed::done;

  bool first = true;
  for (size_t i = pos; i < end; ++i) {
    const unsigned long sym = keysyms[i];
    if (own[i]) {
      typeOwn(i);
      takenIn();
    } else if (const auto found = standing.find(sym); found != standing.end()) {
      press(found->second.first, found->second.second);
      takenIn();
    } else if (const int slot = slotOf(sym, false); slot >= 0 && sym != NoSymbol) {
      Slot& s = slots_[static_cast<size_t>(slot)];
      press(s.code, s.syms[0] != sym);
      s.lastPress = takenIn();
    }
    if (after) after(i, changed && first);
    first = false;
  }
  sync();
  return end;
}

void KeyPlacer::type(std::span<const unsigned long> keysyms, const std::vector<bool>& own,
                     const TypeOwn& typeOwn, const After& after) {
  if (typingHere()) return;
  size_t pos = 0;
  while (pos < keysyms.size()) {
    const std::lock_guard lock(mutex_);
    typingThread_ = std::this_thread::get_id();
    pos = typeChunk(keysyms, own, pos, typeOwn, after);
    typingThread_ = std::thread::id();
    noteUse();
  }
}

void KeyPlacer::setKey(unsigned long keysym, bool down) {
  if (typingHere() || keysym == NoSymbol) return;
  const std::lock_guard lock(mutex_);
  if (finished_) return;
  if (!down) {
    for (Slot& slot : slots_) {
      if (slot.heldSym != keysym) continue;
      if (display_ != nullptr) {
        XTestFakeKeyEvent(display_, slot.code, False, CurrentTime);
        XSync(display_, False);
      }
      held_.keyUp(slot.code);
      slot.heldSym = NoSymbol;
      slot.lastPress = takenIn();
      noteUse();
      return;
    }
    return;
  }
  int slot = -1;
  // Each lost contention takes a keycode out of the choice, so this ends.
  for (Placed placed = Placed::contended; slot < 0 && placed == Placed::contended;) {
    if (!connect()) return;
    XkbDesc current = fetchMap();
    if (!current) return;
    reconcile(current.get());
    readOthers();
    ensureSlots(current.get());
    slot = slotOf(keysym, true);
    if (slot >= 0) break;
    const std::vector<bool> used(slots_.size(), false);
    // A held keysym goes on a first level, where a press without Shift finds it.
    placed = place({keysym}, used, false);
    if (placed == Placed::done) slot = slotOf(keysym, true);
  }
  if (slot < 0) return;
  Slot& s = slots_[static_cast<size_t>(slot)];
  held_.keyDown(s.code);
  XTestFakeKeyEvent(display_, s.code, True, CurrentTime);
  XSync(display_, False);
  s.heldSym = keysym;
  s.lastPress = takenIn();
  noteUse();
}

bool KeyPlacer::isHeld(unsigned long keysym) const {
  if (typingHere()) return false;
  const std::lock_guard lock(mutex_);
  return std::any_of(slots_.begin(), slots_.end(),
                     [keysym](const Slot& s) { return s.heldSym == keysym; });
}

void KeyPlacer::restoreLocked() {
  if (!anyPlaced()) return;
  Clock::time_point lastPress{};
  for (const Slot& slot : slots_) lastPress = std::max(lastPress, slot.lastPress);
  // The last characters are decoded with the placed map: it stays until no
  // client can still be on its way to them.
  // Bounded, so that a program told to stop puts the map back well within
  // the couple of seconds a host gives it before ending it.
  std::this_thread::sleep_until(std::min(lastPress, Clock::now() + kLongestWaitForClients) +
                                guard());
  if (connect()) {
    // Keycodes whose rows changed since (a new layout) stay as they are now.
    putBackPlacements(display_, [this](const Placement& p) { return p.owner == window_; });
  }
  forget();
}

void KeyPlacer::noteUse() {
  lastUse_ = Clock::now();
  wake_.notify_all();
}

void KeyPlacer::watchIdle() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const bool anyHeld = std::any_of(slots_.begin(), slots_.end(),
                                     [](const Slot& s) { return s.heldSym != NoSymbol; });
    if (!anyPlaced() || anyHeld) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = lastUse_ + timing_.idle;
    if (Clock::now() >= due) {
      restoreLocked();
    } else {
      wake_.wait_until(lock, due);
    }
  }
}

void KeyPlacer::finish() {
  {
    const std::lock_guard lock(mutex_);
    if (!finished_) {
      finished_ = true;
      restoreLocked();
    }
    stopping_ = true;
    wake_.notify_all();
  }
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

}  // namespace desk::x11
