// Sleeping for the lower layer.
#include "base/microsleep.h"

#include <time.h>

#include <cmath>

void microsleep(double milliseconds) {
  // Both fields are truncated toward zero; a negative or non-finite request
  // must neither sleep nor hit undefined behaviour in the conversions.
  if (!(milliseconds >= 0.0)) return;
  const double seconds = std::trunc(milliseconds / 1000.0);
  if (seconds > 1e15) return;  // beyond any sleep a caller can mean; avoids overflow
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds);
  request.tv_nsec = static_cast<long>((milliseconds - seconds * 1000.0) * 1000000.0);
  nanosleep(&request, nullptr);
}
