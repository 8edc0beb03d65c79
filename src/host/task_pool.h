// Runs each request in a concurrent task of its own, on reused threads.
#pragma once

#include <functional>

// Starts `task` at once on a thread of its own: an idle worker when one is
// waiting, else a new thread, never a queue behind busy ones. Only when the
// system refuses a new thread does the task wait for the next worker to come
// free, or run on the caller's thread when no worker exists at all. Workers
// that stay idle for a few seconds exit, except a small reserve.
void RunConcurrently(std::function<void()> task);
