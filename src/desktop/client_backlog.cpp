#include "desktop/client_backlog.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN | UDIAG_SHOW_MEMINFO;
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

std::optional<std::unordered_map<uint32_t, ClientBacklog::Unread>> ClientBacklog::unread() const {
  if (!available() || !askForUnixSockets(netlink_.get())) return std::nullopt;
  std::unordered_map<uint32_t, Unread> found;
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t got = recv(netlink_.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    auto left = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return found;
      if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
      auto attributesLeft = static_cast<unsigned int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
      bool named = false;
      std::optional<uint32_t> charged;
      std::optional<uint32_t> sendBuffer;
      for (auto* attribute = reinterpret_cast<const rtattr*>(socket + 1);
           RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attribute));
        const size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == UNIX_DIAG_NAME) {
          // As bound: with the NUL when the binder counted it.
          std::string_view name(data, size);
          if (name.ends_with('\0')) name.remove_suffix(1);
          named = name == path_;
        } else if (attribute->rta_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen)) {
          unix_diag_rqlen lengths{};
          std::memcpy(&lengths, data, sizeof lengths);
          charged = lengths.udiag_wqueue;
        } else if (attribute->rta_type == UNIX_DIAG_MEMINFO &&
                   size >= sizeof(uint32_t) * SK_MEMINFO_VARS) {
          std::array<uint32_t, SK_MEMINFO_VARS> memory{};
          std::memcpy(memory.data(), data, sizeof(uint32_t) * SK_MEMINFO_VARS);
          sendBuffer = memory[SK_MEMINFO_SNDBUF];
        }
      }
      // The compositor's ends carry its socket's name; its clients' do not.
      if (named && charged && sendBuffer) found[socket->udiag_ino] = {*charged, *sendBuffer};
    }
  }
}

bool SlowClientWait::after(uint32_t events) {
  eventsSinceBacklogRead_ += events;
  if (eventsSinceBacklogRead_ < kEventsBetweenBacklogReads) return readable_;
  eventsSinceBacklogRead_ = 0;
  readable_ = awaitClientsReading();
  return readable_;
}

bool SlowClientWait::awaitClientsReading() {
  using Clock = std::chrono::steady_clock;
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
      return found == unread->end() || found->second.bytes < entry.second;
    });
    for (const auto& [socket, backlog] : *unread) {
      if (backlog.bytes <= backlog.limit / 4 || stalled_.contains(socket)) continue;
      auto [seen, added] = progress.try_emplace(socket, backlog.bytes, now);
      auto& [least, readAt] = seen->second;
      if (!added && backlog.bytes < least) {
        least = backlog.bytes;
        readAt = now;
      }
      if (now - readAt < kGiveUpAfter) {
        waiting = true;
      } else {
        stalled_[socket] = backlog.bytes;
      }
    }
    if (!waiting) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace desk
