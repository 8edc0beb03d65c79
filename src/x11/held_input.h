// What this process holds down on the X server, and where its key placer
// keeps its records, in memory that the watcher process (x11/watcher.h) still
// reads after this one is gone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

typedef struct _XDisplay Display;

namespace desk::x11 {

class HeldInput {
 public:
  // A record in a shared anonymous mapping (so that a watcher forked after
  // this sees every later change), or in plain memory where none can be
  // mapped. Never freed: the watcher reads it after this process is gone, and
  // tasks may still use it at exit.
  static HeldInput& makeShared();

  // Before a press is sent: the watcher would rather release a key that never
  // went down (the server ignores that) than miss one that did.
  void keyDown(unsigned keycode) { add(keys_, keycode); }
  // After its release was sent.
  void keyUp(unsigned keycode) { take(keys_, keycode); }
  void buttonDown(unsigned button) { add(buttons_, button); }
  void buttonUp(unsigned button) { take(buttons_, button); }

  // The key placer's window on the server, which lives as long as its
  // connection: its records on the root window are under this name.
  void setPlacerWindow(uint32_t window) { placerWindow_.store(window); }
  [[nodiscard]] uint32_t placerWindow() const { return placerWindow_.load(); }

  // When a client that fell behind would take in the last placed press.
  void placedPressTakenInBy(std::chrono::steady_clock::time_point when);
  [[nodiscard]] std::chrono::steady_clock::time_point lastPlacedPress() const;

  [[nodiscard]] bool holdsAnything() const;

  // Sends a release for every key and button held (counted down to none) on
  // `display`, then syncs. Keys held by anyone else are left alone.
  void releaseAll(Display* display);

 private:
  template <size_t N>
  static void add(std::array<std::atomic<int32_t>, N>& counts, unsigned index) {
    if (index < N) counts[index].fetch_add(1, std::memory_order_acq_rel);
  }
  template <size_t N>
  static void take(std::array<std::atomic<int32_t>, N>& counts, unsigned index) {
    if (index >= N) return;
    int32_t now = counts[index].load(std::memory_order_acquire);
    // A release of something never pressed (a host's KeyToggle up) counts nothing.
    while (now > 0 && !counts[index].compare_exchange_weak(now, now - 1)) {
    }
  }

  // Presses not yet released, per keycode and per core button; several tasks
  // may hold the same key.
  std::array<std::atomic<int32_t>, 256> keys_{};
  std::array<std::atomic<int32_t>, 32> buttons_{};
  std::atomic<uint32_t> placerWindow_{0};
  std::atomic<int64_t> lastPlacedPressNs_{0};
};

}  // namespace desk::x11
