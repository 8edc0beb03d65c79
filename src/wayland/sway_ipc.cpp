// sway's IPC: a request and its reply over the socket named by SWAYSOCK, on a
// connection kept between questions.
#include "wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "base/json.h"
#include "base/log.h"

namespace desk::wl {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kGetTree = 4;
// A tree larger than this is not a desktop's; it is refused unread.
constexpr uint32_t kMaxReply = 64u << 20;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t integer(const JsonValue* value) {
  return value && value->kind() == JsonValue::Kind::Number ? static_cast<int64_t>(value->number())
                                                           : 0;
}

bool isView(const JsonValue& node) {
  const JsonValue* type = node.member("type");
  const JsonValue* pid = node.member("pid");
  return type && (type->text() == "con" || type->text() == "floating_con") && pid &&
         pid->kind() == JsonValue::Kind::Number;
}

struct Found {
  const JsonValue* node = nullptr;
  const JsonValue* parent = nullptr;
};

// Depth-first in the tree's own order, tiled children before floating ones.
template <typename Visit>
Found findNode(const JsonValue& node, const JsonValue* parent, const Visit& visit) {
  if (visit(node)) return {&node, parent};
  for (const char* list : {"nodes", "floating_nodes"}) {
    const JsonValue* children = node.member(list);
    if (!children) continue;
    for (const JsonValue& child : children->items()) {
      if (Found found = findNode(child, &node, visit); found.node) return found;
    }
  }
  return {};
}

desk::Rect rectOf(const JsonValue* value) {
  if (!value) return {};
  return {static_cast<int32_t>(integer(value->member("x"))),
          static_cast<int32_t>(integer(value->member("y"))),
          static_cast<int32_t>(integer(value->member("width"))),
          static_cast<int32_t>(integer(value->member("height")))};
}

// sway's "rect" of a view leaves its title bar out; "deco_rect" is the title
// bar, placed relative to the parent. The frame is both together.
desk::Rect frameOf(const Found& view) {
  desk::Rect frame = rectOf(view.node->member("rect"));
  const desk::Rect deco = rectOf(view.node->member("deco_rect"));
  if (deco.w <= 0 || deco.h <= 0 || !view.parent) return frame;
  const desk::Rect parent = rectOf(view.parent->member("rect"));
  const int32_t left = std::min(frame.x, parent.x + deco.x);
  const int32_t top = std::min(frame.y, parent.y + deco.y);
  const int32_t right = std::max(frame.x + frame.w, parent.x + deco.x + deco.w);
  const int32_t bottom = std::max(frame.y + frame.h, parent.y + deco.y + deco.h);
  return {left, top, right - left, bottom - top};
}

std::optional<JsonDocument> getTree(SwayIpc& ipc, std::string& error) {
  std::optional<std::string> reply = ipc.request(kGetTree, error);
  if (!reply) return std::nullopt;
  auto decoded = decodeJson(*reply);
  if (auto* failure = std::get_if<JsonError>(&decoded)) {
    error = "sway's tree is not JSON: " + failure->description;
    return std::nullopt;
  }
  return std::move(std::get<JsonDocument>(decoded));
}

}  // namespace

bool swayRuns() {
  const char* path = std::getenv("SWAYSOCK");
  return path != nullptr && *path != '\0';
}

// Needs mutex_: the answer to the question sway left unanswered, if it has
// come; false while it has not.
bool SwayIpc::takeLateReply(std::string& error) {
  pollfd answer{socket_.get(), POLLIN, 0};
  if (socket_.valid() && poll(&answer, 1, 0) == 0) {
    error = "sway IPC has not answered yet";
    return false;
  }
  unanswered_ = false;
  if (socket_.valid()) readReply(error);
  error.clear();
  return true;
}

bool SwayIpc::connect(std::string& error) {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') {
    error = "SWAYSOCK is not set: no sway IPC to ask";
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) {
    error = "SWAYSOCK names a path too long for a socket";
    return false;
  }
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = std::string("no socket for sway IPC: ") + std::strerror(errno);
    return false;
  }
  // A compositor that hangs must not hold a request for ever.
  const timeval timeout{kLongestWait.count() / 1000, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = std::string("cannot reach sway IPC at ") + path + ": " + std::strerror(errno);
    return false;
  }
  socket_ = std::move(fd);
  return true;
}

std::optional<std::string> SwayIpc::request(uint32_t type, std::string& error) {
  const std::lock_guard lock(mutex_);
  if (unanswered_ && !takeLateReply(error)) return std::nullopt;
  const bool kept = socket_.valid();
  if (!kept && !connect(error)) return std::nullopt;
  if (auto reply = requestOn(type, error)) return reply;
  if (unanswered_ || !kept || !connect(error)) return std::nullopt;
  return requestOn(type, error);
}

// Needs mutex_ and a connection. Any failure leaves the stream out of step,
// so the connection is dropped with it.
std::optional<std::string> SwayIpc::requestOn(uint32_t type, std::string& error) {
  const int fd = socket_.get();
  char header[14];
  std::memcpy(header, kMagic, 6);
  const uint32_t empty = 0;
  std::memcpy(header + 6, &empty, 4);
  std::memcpy(header + 10, &type, 4);
  if (!writeAll(fd, header, sizeof header)) {
    error = "sway IPC did not answer";
    socket_.reset();
    return std::nullopt;
  }
  // A sway that does not answer in time keeps the question; the next asks
  // only once it has answered that one.
  pollfd answer{fd, POLLIN, 0};
  if (poll(&answer, 1, static_cast<int>(kLongestWait.count())) == 0) {
    error = "sway IPC did not answer";
    unanswered_ = true;
    return std::nullopt;
  }
  return readReply(error);
}

// Needs mutex_ and a question asked: its answer.
std::optional<std::string> SwayIpc::readReply(std::string& error) {
  const int fd = socket_.get();
  char header[14];
  if (!readAll(fd, header, sizeof header) || std::memcmp(header, kMagic, 6) != 0) {
    error = "sway IPC did not answer";
    socket_.reset();
    return std::nullopt;
  }
  uint32_t length = 0;
  std::memcpy(&length, header + 6, 4);
  if (length > kMaxReply) {
    error = "sway IPC answered with an oversized reply";
    socket_.reset();
    return std::nullopt;
  }
  std::string payload(length, '\0');
  if (!readAll(fd, payload.data(), length)) {
    error = "sway IPC broke off its reply";
    socket_.reset();
    return std::nullopt;
  }
  return payload;
}

namespace {

const JsonValue* focusedNode(const JsonDocument& tree) {
  return findNode(tree.root(), nullptr, [](const JsonValue& node) {
    const JsonValue* flag = node.member("focused");
    return flag && flag->boolean();
  }).node;
}

}  // namespace

int32_t SwayIpc::focusedPid(std::string& error) {
  const std::optional<JsonDocument> tree = getTree(*this, error);
  if (!tree) return 0;
  const JsonValue* focused = focusedNode(*tree);
  return focused && isView(*focused) ? static_cast<int32_t>(integer(focused->member("pid"))) : 0;
}

std::optional<std::string> SwayIpc::focusedShell(std::string& error) {
  const std::optional<JsonDocument> tree = getTree(*this, error);
  if (!tree) return std::nullopt;
  const JsonValue* focused = focusedNode(*tree);
  if (!focused || !isView(*focused)) return std::string();
  const JsonValue* shell = focused->member("shell");
  return shell && shell->kind() == JsonValue::Kind::Text ? std::string(shell->text()) : std::string();
}

desk::WindowLookup SwayIpc::windowOfPid(int32_t pid) {
  std::string error;
  const std::optional<JsonDocument> tree = getTree(*this, error);
  if (!tree) return {{}, error};
  const Found view = findNode(tree->root(), nullptr, [pid](const JsonValue& node) {
    return isView(node) && integer(node.member("pid")) == pid;
  });
  if (!view.node || pid <= 0) return {{}, "failed to find a window with a matching pid."};
  if (!view.node->member("rect")) return {{}, "sway lists the window without a rectangle"};
  return {frameOf(view), std::nullopt};
}

int32_t SwayWindows::activeProcessId() {
  std::string error;
  const int32_t pid = ipc_.focusedPid(error);
  if (!error.empty()) logLine("Wayland: " + error);
  return pid;
}

}  // namespace desk::wl
