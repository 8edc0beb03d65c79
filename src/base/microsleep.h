// The one way the lower layer sleeps.
#pragma once

namespace desk {

// Sleeps `milliseconds` as a single nanosleep of whole seconds and the remaining
// nanoseconds, both truncated toward zero. A sleep cut short by a signal is not
// resumed; a negative time does not sleep at all (nanosleep rejects it).
void microsleep(double milliseconds);

}  // namespace desk
