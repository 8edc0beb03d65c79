// Window operations for the command table: the active window's process id and
// the rectangle of a window that belongs to a process.
#pragma once

#include <cstdint>

struct BoundsResult {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
};

// The process id of the active window; 0 when there is none.
int32_t GetPID();

// The rectangle, frame included, of the first window the desktop lists for
// `pid`. All zero when there is none; a failed lookup also writes one log line
// with the reason.
BoundsResult GetBounds(int32_t pid);
