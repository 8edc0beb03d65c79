// Sleeping for the lower layer.
#include "base/microsleep.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace desk {

void microsleep(double milliseconds) {
  // Both fields are truncated toward zero; a negative or non-finite request
  // must neither sleep nor hit undefined behaviour in the conversions.
  if (!(milliseconds >= 0.0)) return;
  // Below a nanosecond nothing would be slept, yet the call would still enter
  // the kernel and may give up the CPU: typing pauses 0 ms after every character.
  if (milliseconds < 1e-6) return;
  const double seconds = std::trunc(milliseconds / 1000.0);
  if (seconds > 1e15) return;  // beyond any sleep a caller can mean; avoids overflow
  // Should rounding ever push the remainder just outside nanosleep's range,
  // clamp it rather than have nanosleep reject and drop the whole sleep.
  const double nanoseconds = std::trunc((milliseconds - seconds * 1000.0) * 1000000.0);
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds);
  request.tv_nsec = static_cast<long>(std::clamp(nanoseconds, 0.0, 999999999.0));
  nanosleep(&request, nullptr);
}

}  // namespace desk
