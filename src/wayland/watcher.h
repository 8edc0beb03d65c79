// After a sudden end (SIGKILL, a crash) the compositor removes the program's
// virtual devices with its connection, but does not let go of what they held:
// the focused window keeps a button down for good. A watcher process, forked
// once connected, outlives the program, holds its connection, and sends those
// releases on it before the connection goes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/unique_fd.h"

namespace desk::wl {

// What the program holds down, in memory the watcher still reads after the
// program is gone.
class HeldDevices {
 public:
  // In a shared anonymous mapping, so that a watcher forked before sees every
  // later change; in plain memory where none can be mapped. Never freed.
  static HeldDevices& makeShared();

  // Before a press is sent and after its release: the watcher would rather
  // release a key that never went down than miss one that did.
  void key(uint32_t evdevCode, bool down) { count(keys_, evdevCode, down); }
  void button(uint32_t evdevButton, bool down) {
    count(buttons_, evdevButton - kFirstButton, down);
  }
  // The compositor went, and what the program held went with it.
  void forgetAll();

  // The virtual devices on a connection, by their protocol object ids; each
  // new connection has the next generation.
  struct Devices {
    uint32_t generation = 0;
    uint32_t pointer = 0;
    uint32_t keyboard = 0;
  };
  void setDevices(const Devices& devices);
  [[nodiscard]] Devices devices() const;

  [[nodiscard]] std::vector<uint32_t> heldKeys() const { return held(keys_, 0); }
  [[nodiscard]] std::vector<uint32_t> heldButtons() const { return held(buttons_, kFirstButton); }

 private:
  static constexpr uint32_t kFirstButton = 0x110;  // BTN_LEFT

  template <size_t N>
  static void count(std::array<std::atomic<int32_t>, N>& counts, uint32_t index, bool down) {
    if (index >= N) return;
    if (down) {
      counts[index].fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    int32_t now = counts[index].load(std::memory_order_acquire);
    // A release of something never pressed counts nothing.
    while (now > 0 && !counts[index].compare_exchange_weak(now, now - 1)) {
    }
  }
  template <size_t N>
  static std::vector<uint32_t> held(const std::array<std::atomic<int32_t>, N>& counts,
                                    uint32_t base) {
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < N; ++i) {
      if (counts[i].load(std::memory_order_acquire) > 0)
        codes.push_back(base + static_cast<uint32_t>(i));
    }
    return codes;
  }

  std::array<std::atomic<int32_t>, 256> keys_{};
  std::array<std::atomic<int32_t>, 16> buttons_{};
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> pointer_{0};
  std::atomic<uint32_t> keyboard_{0};
};

// Forks the watcher, holding `connection` (the socket of the devices now
// recorded in `held`). It acts once the returned descriptor is closed: by its
// owner once nothing is held, or by the kernel when the program ends, however
// it ends. Invalid when no watcher could start.
UniqueFd startWatcher(HeldDevices& held, int connection);

}  // namespace desk::wl
