#include "desktop/client_backlog.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace desk {
namespace {

// A connected stream socket, in the kernel's TCP-like state numbering.
constexpr uint32_t kEstablished = 1;

UniqueFd openSockDiag() {
  UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return fd;
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

bool askForUnixSockets(int fd) {
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = 1u << kEstablished;
  message.request.udiag_show =
      UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN | UDIAG_SHOW_MEMINFO;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

}  // namespace

std::string waylandSocketPath(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::string(runtime != nullptr ? runtime : "") + "/" + name;
}

ClientBacklog::ClientBacklog(std::string socketPath)
    : path_(std::move(socketPath)), netlink_(openSockDiag()) {}

namespace {

// One end of a connected stream socket, as sock_diag reports it.
struct SocketEnd {
  bool named = false;    // bound to the compositor's path: the compositor's end
  uint32_t peer = 0;     // the other end's inode
  uint32_t charged = 0;  // what it wrote that the other end has not read, with overhead
  uint32_t sendBuffer = 0;
  uint32_t unreadBytes = 0;  // what the other end wrote that it has not read
};

SocketEnd socketEndOf(const unix_diag_msg& socket, unsigned int attributesLeft,
                      std::string_view path) {
  SocketEnd end;
  for (auto* attribute = reinterpret_cast<const rtattr*>(&socket + 1);
       RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
    const auto* data = static_cast<const char*>(RTA_DATA(attribute));
    const size_t size = RTA_PAYLOAD(attribute);
    if (attribute->rta_type == UNIX_DIAG_NAME) {
      // As bound: with the NUL when the binder counted it.
      std::string_view name(data, size);
      if (name.ends_with('\0')) name.remove_suffix(1);
      end.named = name == path;
    } else if (attribute->rta_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen)) {
      unix_diag_rqlen lengths{};
      std::memcpy(&lengths, data, sizeof lengths);
      end.unreadBytes = lengths.udiag_rqueue;
    } else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(uint32_t)) {
      std::memcpy(&end.peer, data, sizeof end.peer);
    } else if (attribute->rta_type == UNIX_DIAG_MEMINFO &&
               size >= sizeof(uint32_t) * SK_MEMINFO_VARS) {
      std::array<uint32_t, SK_MEMINFO_VARS> memory{};
      std::memcpy(memory.data(), data, sizeof(uint32_t) * SK_MEMINFO_VARS);
      end.charged = memory[SK_MEMINFO_WMEM_ALLOC];
      end.sendBuffer = memory[SK_MEMINFO_SNDBUF];
    }
  }
  return end;
}

// The compositor's ends carry its socket's name; its clients' do not. The
// client's end, in the same dump, tells how much of its own buffer the
// compositor's unread requests fill.
std::unordered_map<uint32_t, ClientBacklog::Unread> unreadOf(
    const std::unordered_map<uint32_t, SocketEnd>& ends) {
  std::unordered_map<uint32_t, ClientBacklog::Unread> found;
  for (const auto& [inode, end] : ends) {
    if (!end.named) continue;
    ClientBacklog::Unread& unread = found[inode];
    unread.bytes = end.charged;
    unread.limit = end.sendBuffer;
    if (const auto client = ends.find(end.peer); client != ends.end()) {
      unread.eventBytes = client->second.unreadBytes;
      unread.requests = client->second.charged;
      unread.requestLimit = client->second.sendBuffer;
    }
  }
  return found;
}

}  // namespace

std::optional<std::unordered_map<uint32_t, ClientBacklog::Unread>> ClientBacklog::unread() const {
  if (!available() || !askForUnixSockets(netlink_.get())) return std::nullopt;
  std::unordered_map<uint32_t, SocketEnd> ends;
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t got = recv(netlink_.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    auto left = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (header->nlmsg_type == NLMSG_DONE) return unreadOf(ends);
      const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
      ends[socket->udiag_ino] = socketEndOf(
          *socket, static_cast<unsigned int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket)),
          path_);
    }
  }
}

namespace {

// Whether a client is so far behind that input must wait. GTK reads its
// socket only once it has handled every event read before, and then takes
// all that waits there (up to 4 KiB, some 80 keys); a text field may answer
// each key with several writes of its paragraph, and while the compositor is
// slow to read them the field's own socket fills after a few hundred (GTK 3
// then ends itself). So a slow client is let only a few events ahead of what
// it has read, and its own unread answers hold input back too.
bool tooFarBehind(const ClientBacklog::Unread& unread) {
  constexpr uint32_t kEventBytesAhead = 256;  // about ten key events
  return unread.eventBytes > kEventBytesAhead || unread.bytes > unread.limit / 16 ||
         unread.requests > unread.requestLimit / 8;
}

}  // namespace

bool SlowClientWait::after(uint32_t events, bool mayWait) {
  eventsSinceBacklogRead_ += events;
  if (!mayWait || eventsSinceBacklogRead_ < kEventsBetweenBacklogReads) return readable_;
  eventsSinceBacklogRead_ = 0;
  readable_ = awaitClientsReading();
  return readable_;
}

void SlowClientWait::awaitInputHandled(Clock::time_point sentAt) {
  // A compositor that handled nothing for that long is stalled, not busy;
  // one that never handled our input within a second does not tell.
  const auto giveUpAfter = handledSeen_ ? std::chrono::seconds(2) : std::chrono::seconds(1);
  const Clock::time_point since = Clock::now();
  while (hidden_.lastHandled) {
    const std::optional<Clock::time_point> handled = hidden_.lastHandled();
    if (!handled) break;
    if (*handled >= sentAt) {
      // Input sent before any is no proof.
      if (sentAt != Clock::time_point{}) handledSeen_ = true;
      return;
    }
    if (Clock::now() - since > giveUpAfter) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!handledSeen_) hidden_ = {};
}

void SlowClientWait::awaitAllInputHandled() {
  if (hidden_.lastSent) awaitInputHandled(hidden_.lastSent());
}

bool SlowClientWait::awaitClientsReading() {
  // Waiting for the events before the last wait, not for the latest, keeps
  // the compositor busy between waits.
  if (hidden_.lastSent) awaitInputHandled(std::exchange(sentBeforeLastWait_, hidden_.lastSent()));
  constexpr auto kGiveUpAfter = std::chrono::seconds(10);
  std::unordered_map<uint32_t, std::pair<uint32_t, Clock::time_point>> progress;
  for (;;) {
    const auto unread = backlog_.unread();
    // Our own connection is one of the compositor's: where it is not among
    // the sockets seen (the compositor in another network namespace), none of
    // the others is either.
    if (!unread || unread->empty()) return false;
    const Clock::time_point now = Clock::now();
    bool waiting = false;
    // A stalled client that is gone, or reads again, is stalled no more.
    std::erase_if(stalled_, [&](const auto& entry) {
      const auto found = unread->find(entry.first);
      return found == unread->end() || found->second.bytes + found->second.requests < entry.second;
    });
    for (const auto& [socket, backlog] : *unread) {
      // Either side reading counts as progress.
      const uint32_t behind = backlog.bytes + backlog.requests;
      if (!tooFarBehind(backlog) || stalled_.contains(socket)) continue;
      auto [seen, added] = progress.try_emplace(socket, behind, now);
      auto& [least, readAt] = seen->second;
      if (!added && behind < least) {
        least = behind;
        readAt = now;
      }
      if (now - readAt < kGiveUpAfter) {
        waiting = true;
      } else {
        stalled_[socket] = behind;
      }
    }
    if (!waiting) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool SlowClientWait::clientStillReading() {
  constexpr auto kHungAfter = std::chrono::seconds(5);
  const auto unread = backlog_.unread();
  if (!unread) return false;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(reading_, [&](const auto& entry) { return !unread->contains(entry.first); });
  bool behind = false;
  for (const auto& [socket, backlog] : *unread) {
    // Either side counts: an application's request for a paste waits in the
    // compositor's queue as much as the keystroke waits in the application's.
    const uint64_t pending = uint64_t{backlog.eventBytes} + backlog.requests;
    auto [seen, added] = reading_.try_emplace(socket, Reading{pending, now});
    // Nothing left unread, or less than last time: it reads.
    if (pending == 0 || pending < seen->second.unread) seen->second.readAt = now;
    seen->second.unread = pending;
    if (pending > 0 && now - seen->second.readAt < kHungAfter) behind = true;
  }
  return behind;
}

}  // namespace desk
