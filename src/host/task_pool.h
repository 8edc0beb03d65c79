// Leaders and followers: the threads that read requests and run them.
#pragma once

#include <functional>

// One request's work, run on a thread of its own.
using Task = std::function<void()>;

// Reads on until the next task to run and returns it; an empty task ends the
// reading. Only one thread at a time calls it, so its state (buffered lines
// included) goes with it from thread to thread.
using NextTask = std::function<Task()>;

// Serves `next` until it returns an empty task, then returns on the calling
// thread without waiting for tasks still running.
//
// One thread at a time reads (leads). The leader hands the reading on to an
// idle thread, or to a new one, before it runs the task it read itself, so the
// next read never waits for a task and the next leader wakes up while the
// task runs. Only when the system refuses a new thread does the reading stay
// where it is: the task then waits for the next thread to come free, or runs
// on the reading thread when no other thread exists at all. Idle threads
// beyond a small reserve exit after a few seconds, and never more than a
// fixed number stay idle.
void Serve(NextTask next);
