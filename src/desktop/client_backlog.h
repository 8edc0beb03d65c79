// How far the compositor's clients are behind in reading what it sends them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/unique_fd.h"

namespace desk {

// The compositor writes each client's events into that client's socket, and
// the kernel charges them to the compositor's end until the client reads them;
// once that charge reaches the socket's send buffer, libwayland-server keeps
// about 4 KiB more and then disconnects the client. The other way round, a
// client whose requests the compositor does not read soon enough (every key
// may make a text field send its whole paragraph back) finds its own socket
// full, and GTK 3 then ends itself. The kernel reports both queues of every
// socket to anyone on the same machine (sock_diag), so the compositor's ends
// of its clients' connections tell how far each side is behind.
class ClientBacklog {
 public:
  // `socketPath` is the compositor's listening socket. Not usable (see
  // available()) where the kernel answers no such question.
  explicit ClientBacklog(std::string socketPath);

  [[nodiscard]] bool available() const { return netlink_.valid(); }

  struct Unread {
    // What the compositor wrote that the client has not read, as the kernel
    // charges it (with its overhead), and the charge at which the
    // compositor's end takes no more.
    uint32_t bytes = 0;
    uint32_t limit = 0;
    uint32_t eventBytes = 0;  // the same unread, counted in bytes of the events themselves
    // The same of the client's requests the compositor has not read.
    uint32_t requests = 0;
    uint32_t requestLimit = 0;
  };
  // What each client has not read yet of what the compositor wrote to it, and
  // the compositor of what the client wrote, by the compositor's socket;
  // nullopt when the question failed.
  [[nodiscard]] std::optional<std::unordered_map<uint32_t, Unread>> unread() const;

 private:
  std::string path_;
  UniqueFd netlink_;
};

// Holds input back while a client of the compositor is so far behind that
// more events could fill its socket, or the compositor so far behind with a
// client's requests that the client's socket could fill, for as long as they
// keep reading: a side that reads nothing for ten seconds is hung, and is not
// waited for again until it reads. A busy machine can keep a live client from
// reading for a second.
class SlowClientWait {
 public:
  explicit SlowClientWait(std::string socketPath) : backlog_(std::move(socketPath)) {}

  // Counts `events` sent since the last call and waits, every so many, while
  // a client is behind (only counts them unless `mayWait`). False where the
  // clients' backlog cannot be read (the caller then paces itself).
  bool after(uint32_t events, bool mayWait = true);
  // Waits now; false where the backlog cannot be read.
  bool awaitClientsReading();

  using Clock = std::chrono::steady_clock;
  // For a compositor that holds input out of the sockets' sight (it answers
  // an input call before it has made an event of it, and a busy machine can
  // keep a hundred milliseconds of events there, then hand them to a client
  // all at once). Each wait then also lasts until it has handled input sent
  // after the wait before, so no more than two waits' worth of events hide
  // there.
  struct HiddenInput {
    // When the compositor last handled an input event; nullopt where it
    // cannot tell.
    std::function<std::optional<Clock::time_point>()> lastHandled;
    // When our latest input call went out.
    std::function<Clock::time_point()> lastSent;
  };
  void alsoAwait(HiddenInput hidden) { hidden_ = std::move(hidden); }
  // Waits (bounded) until that compositor has handled every event sent so
  // far, or sent at `sentAt` (by another way, it may be): what goes to a
  // client then comes after them.
  void awaitAllInputHandled();
  void awaitInputHandled(Clock::time_point sentAt);
  // Whether a client has input it has not read yet, or the compositor a
  // client's requests, and that side has read some within the last few
  // seconds (one that reads nothing is hung, not busy). False where the
  // backlog cannot be read.
  bool clientStillReading();

  // Writes to a client's socket each cost several hundred bytes of its
  // capacity (about 200 KiB by default), and the wait keeps a slow client
  // within a few of them: so few unchecked events keep it there.
  static constexpr uint32_t kEventsBetweenBacklogReads = 8;

 private:
  ClientBacklog backlog_;
  HiddenInput hidden_;
  // Whether the compositor ever showed our input handled: one that never did
  // cannot see it, and is not asked again.
  bool handledSeen_ = false;
  Clock::time_point sentBeforeLastWait_;
  uint32_t eventsSinceBacklogRead_ = 0;
  bool readable_ = true;
  // Clients that stopped reading, by the compositor's socket, with their
  // backlog then.
  std::unordered_map<uint32_t, uint32_t> stalled_;
  // What each connection had unread (either way) when last asked, and when
  // it last went down.
  struct Reading {
    uint64_t unread = 0;
    std::chrono::steady_clock::time_point readAt;
  };
  std::unordered_map<uint32_t, Reading> reading_;
};

// The compositor's listening socket for display `name` (WAYLAND_DISPLAY).
std::string waylandSocketPath(const std::string& name);

}  // namespace desk
