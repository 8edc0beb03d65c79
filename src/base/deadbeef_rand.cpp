// The generator's two words live in one atomic so that concurrent draws never
// tear the state: each draw replaces both words in a single compare-and-swap.
#include "base/deadbeef_rand.h"

#include <atomic>

namespace desk {

namespace {

constexpr uint32_t kBeef = 0xDEADBEEF;

// Low half: seed (also the last value returned). High half: beef.
std::atomic<uint64_t> state{static_cast<uint64_t>(kBeef) << 32};

uint64_t advance(uint64_t current) {
  const auto seed = static_cast<uint32_t>(current);
  const auto beef = static_cast<uint32_t>(current >> 32);
  const uint32_t next_seed = (seed << 7) ^ ((seed >> 25) + beef);
  const uint32_t next_beef = (beef << 7) ^ ((beef >> 25) + kBeef);
  return (static_cast<uint64_t>(next_beef) << 32) | next_seed;
}

}  // namespace

uint32_t deadbeefRand() {
  uint64_t current = state.load(std::memory_order_relaxed);
  uint64_t next = advance(current);
  while (!state.compare_exchange_weak(current, next, std::memory_order_relaxed)) {
    next = advance(current);
  }
  return static_cast<uint32_t>(next);
}

double deadbeefUniform(double min, double max) {
  const double r = deadbeefRand();
  return min + r / (4294967295.0 / (max - min) + 1.0);
}

}  // namespace desk
