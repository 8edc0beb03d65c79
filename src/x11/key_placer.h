// Keysyms the keyboard cannot type as it stands, placed many at a time on
// keycodes that hold nothing, and the keyboard map put back once typing rests.
//
// A client decodes a key event with the keyboard map it holds when it gets to
// that event, and refetches the map only when it gets to the change
// notification; a busy client can refetch after a later change and decode an
// earlier press with the newer map. So the map changes as seldom as possible:
// every keysym a stretch of text lacks goes onto free keycodes in one change,
// clients get a settle time once per change, and the stretch is typed at key
// speed. Placements are reused; when the keycodes run out the one pressed
// longest ago is overwritten, and only a guard time after a client taking in
// presses at a modest pace would have reached its last press. After
// an idle time (and at stop) every keycode, level and key type goes back to
// what it was.
//
// Each placement is recorded on the server (x11/placed_keys.h) before the map
// changes, under a server grab, so that another deskhand on the same display
// leaves these keycodes alone, and whoever outlives this process can put them
// back.
//
// It places and presses on the backend's input connection, the one the key
// route's presses take too, so the two stay in order without waiting for the
// server in between. One mutex: every placement, press, restore and the idle
// watcher take it. Lock order: the placer's mutex, then anything the
// key-route callbacks take (the layout view's). holds() takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "x11/connection.h"
#include "x11/held_input.h"
#include "x11/placed_keys.h"

struct _XkbDesc;

namespace desk::x11 {

class KeyPlacer {
 public:
  struct Timing {
    // After a map change, before the first press that needs it.
    std::chrono::milliseconds settle{20};
    // A keycode pressed this recently is never rewritten.
    std::chrono::milliseconds guard{100};
    // No typing for this long: the map goes back.
    std::chrono::milliseconds idle{1500};
  };
  // Types character `index` on a key the keyboard has (the caller's route).
  using TypeOwn = std::function<void(size_t index)>;
  // Called after every character, `placed` true for the first character typed
  // after a keyboard-map change.
  using After = std::function<void(size_t index, bool placed)>;

  // `held` records the presses on placed keycodes, for the watcher.
  // Places and presses on `input`, the backend's input connection, so that
  // its presses and the key route's stay in order.
  KeyPlacer(InputConnection& input, HeldInput& held, Timing timing);
  KeyPlacer(InputConnection& input, HeldInput& held) : KeyPlacer(input, held, Timing{}) {}
  // Puts the map back, like finish().
  ~KeyPlacer();
  KeyPlacer(const KeyPlacer&) = delete;
  KeyPlacer& operator=(const KeyPlacer&) = delete;

  // Types `keysyms` in order. Where `own[i]` is true, `typeOwn(i)` types the
  // character; any other keysym is pressed on a key that types it in the
  // current group (with Shift for the second level), placed first when no key
  // does. Keysym 0 types nothing. Returns once the server has sent every event.
  // Characters that cannot be placed (no keyboard extension, no free keycode,
  // no display) are skipped.
  void type(std::span<const unsigned long> keysyms, const std::vector<bool>& own,
            const TypeOwn& typeOwn, const After& after);

  // Presses or releases a keysym that no key of the keyboard as it stands
  // carries (or that only placed keycodes carry): placed like text, and kept
  // in place while held. A release goes to the keycode its press went to; a
  // release of a keysym not held sends nothing. Returns after the server sent
  // the event.
  void setKey(unsigned long keysym, bool down);

  // True while `keysym` is held down on a placed keycode.
  bool isHeld(unsigned long keysym) const;

  // Counts characters typed on the keyboard's own keys without the placer: a
  // client takes them in before any later press, so they delay the time a
  // placed keycode may be overwritten. Takes no lock.
  void typedElsewhere(size_t characters);

  // True when `keycode` carries keysyms this placer put there.
  [[nodiscard]] bool holds(unsigned keycode) const {
    return keycode < placedCodes_.size() && placedCodes_[keycode].load(std::memory_order_acquire);
  }

  // For the program's stop: waits until the last press is past the guard
  // time, puts the map back, and from then on types nothing.
  void finish();

 private:
  struct Slot {
    unsigned code = 0;
    unsigned long syms[2] = {0, 0};  // what this placer put there; 0 0: nothing
    KeyRow original;                 // the row before this placer wrote it, while placed
    // When a slow client takes the last press on it in (see takenIn).
    std::chrono::steady_clock::time_point lastPress{};
    unsigned long heldSym = 0;  // a keysym pressed and not yet released here
  };
  struct XkbDescDeleter {
    void operator()(_XkbDesc* desc) const noexcept;
  };
  using XkbDesc = std::unique_ptr<_XkbDesc, XkbDescDeleter>;
  using Clock = std::chrono::steady_clock;

  // What a placement came to: done, not possible, or lost to another
  // process that took a chosen keycode meanwhile (try again with the rest).
  enum class Placed { done, failed, contended };

  bool connect();
  XkbDesc fetchMap();
  void reconcile(_XkbDesc* current);
  void readOthers();
  void forget();
  void ensureSlots(_XkbDesc* current);
  bool anyPlaced() const;
  int slotOf(unsigned long keysym, bool levelOneOnly) const;
  bool isFree(const Slot& slot) const;
  size_t typeChunk(std::span<const unsigned long> keysyms, const std::vector<bool>& own,
                   size_t pos, const TypeOwn& typeOwn, const After& after);
  Placed place(const std::vector<unsigned long>& fresh, const std::vector<bool>& usedSlots,
               bool secondLevels);
  Placed writePlacement(const std::vector<size_t>& filled,
                        const std::vector<unsigned long>& fresh,
                        const std::vector<size_t>& chosen,
                        const std::vector<std::pair<unsigned long, unsigned long>>& pairs);
  // One keysym on both levels, none held: its second level can take another.
  static bool isLone(const Slot& slot) {
    return slot.syms[0] != 0 && slot.syms[0] == slot.syms[1] && slot.heldSym == 0;
  }
  void press(unsigned code, bool shift);
  void sync();
  Clock::time_point takenIn();
  std::chrono::milliseconds guard() const;
  std::chrono::milliseconds settle() const;
  void restoreLocked();
  void noteUse();
  void watchIdle();

  // True on the thread typing inside the placer: a key-route callback that
  // reached the placer again would wait for its own lock.
  bool typingHere() const { return typingThread_.load() == std::this_thread::get_id(); }

  const Timing timing_;
  InputConnection& input_;
  HeldInput& held_;
  std::atomic<std::thread::id> typingThread_{};
  mutable std::mutex mutex_;
  Display* display_ = nullptr;  // the input connection as last followed
  uint32_t window_ = 0;  // names this placer's records; lives as long as display_
  unsigned shiftCode_ = 0;
  // Keycodes another process has placed on, as of the last read.
  std::array<bool, 256> others_{};
  double slowRoundTripMs_ = 0.0;
  unsigned unsynced_ = 0;  // presses sent since the last sync
  std::chrono::steady_clock::time_point takenInBy_{};
  std::atomic<size_t> typedElsewhere_{0};
  std::vector<Slot> slots_;
  Clock::time_point lastUse_{};
  bool finished_ = false;
  std::array<std::atomic<bool>, 256> placedCodes_{};

  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace desk::x11
