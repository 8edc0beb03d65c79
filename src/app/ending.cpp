// Ending on a signal, after the desktop is put back.
//
// A signal handler may only do what is safe at any instant, so it does nearly
// nothing: it records the signal and wakes a thread that does the work. The
// state below is process-wide because signal handlers can reach no other.
#include "app/ending.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace desk {
namespace {

// Past this the process ends without waiting for the put-back; the X11
// watcher puts back what is left.
constexpr unsigned kLongestPutBackSeconds = 3;

// The signal being acted on, 0 before any.
std::atomic<int> endingSignal{0};
// Written by the handler, read by the ending thread.
int wakeWrite = -1;
int wakeRead = -1;

// Held by whichever ending runs (a signal's or the stop request's), so that
// only one puts the desktop back and decides the exit status.
std::mutex& endingLock() {
  static auto* lock = new std::mutex;  // leaked: tasks may still run at exit
  return *lock;
}

// Ends the process by `sig` with its default action, from any thread,
// inside a handler too.
[[noreturn]] void dieBy(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void onSignal(int sig) {
  int none = 0;
  if (endingSignal.compare_exchange_strong(none, sig)) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
    errno = saved;
    return;
  }
  // Tasks that go on writing to a closed output meanwhile are no reason to
  // hurry.
  if (sig == SIGPIPE) return;
  dieBy(sig);
}

// The put-back took too long: end by the signal being acted on.
void onDeadline(int) { dieBy(endingSignal.load()); }

void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void endByWakingSignal(void (*putBack)()) {
  char byte = 0;
  while (read(wakeRead, &byte, 1) < 0 && errno == EINTR) {
  }
  const int sig = endingSignal.load();
  install(SIGALRM, onDeadline);
  alarm(kLongestPutBackSeconds);
  const std::lock_guard lock(endingLock());
  putBack();
  dieBy(sig);
}

}  // namespace

void endOnSignals(void (*putBack)()) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  try {
    std::thread([putBack] { endByWakingSignal(putBack); }).detach();
  } catch (const std::system_error&) {
    // No thread to act on them: the signals keep their default action.
    return;
  }
  for (const int sig : {SIGTERM, SIGINT, SIGPIPE}) install(sig, onSignal);
  // Started under nohup: hanging up is meant to leave the program running.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    install(SIGHUP, onSignal);
  }
}

void endNormally(void (*putBack)()) {
  endingLock().lock();
  putBack();
  _exit(0);
}

}  // namespace desk
