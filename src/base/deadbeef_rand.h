// The process-wide pseudo-random generator behind pointer glides and typing jitter.
#pragma once

#include <cstdint>

namespace desk {

// Returns the next value and advances the shared state. Never seeded: every
// process draws the same sequence (3735928559, 3735928525, 2971055650, ...).
// Safe to call from any thread; concurrent callers each get a distinct draw.
uint32_t deadbeefRand();

// One draw mapped into [min, max) (or from min down toward max when max < min;
// exactly min when they are equal).
double deadbeefUniform(double min, double max);

}  // namespace desk
