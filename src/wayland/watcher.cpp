// The watcher process.
//
// It holds a descriptor of the program's own connection, so the compositor
// does not see the program's end until the watcher has spoken: the releases go
// from the very devices that pressed, as if the program had sent them, and the
// devices go when the watcher closes the connection. It writes the protocol's
// messages itself, the program's client library state being gone.
#include "wayland/watcher.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <new>
#include <thread>

#include "protocols/virtual-keyboard-unstable-v1-client.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client.h"

namespace desk::wl {
namespace {

// No host waits for the watcher; a compositor on a busy machine may take a
// while to read.
constexpr std::chrono::seconds kLongestWaitForCompositor{10};

// One request on the wire: the object, then the message's size in bytes
// (upper half) and its opcode (lower half), then the arguments, all in the
// host's byte order.
void appendRequest(std::vector<uint32_t>& wire, uint32_t object, uint32_t opcode,
                   std::initializer_list<uint32_t> arguments) {
  const auto size = static_cast<uint32_t>((2 + arguments.size()) * sizeof(uint32_t));
  wire.push_back(object);
  wire.push_back(size << 16U | opcode);
  wire.insert(wire.end(), arguments);
}

void releaseAfterDeath(const HeldDevices& held, int connection, uint32_t generation) {
  const HeldDevices::Devices devices = held.devices();
  // A connection made after the watcher started is not the one it holds.
  if (devices.generation != generation) return;
  std::vector<uint32_t> wire;
  for (const uint32_t button : held.heldButtons()) {
    appendRequest(wire, devices.pointer, ZWLR_VIRTUAL_POINTER_V1_BUTTON,
                  {0, button, WL_POINTER_BUTTON_STATE_RELEASED});
    appendRequest(wire, devices.pointer, ZWLR_VIRTUAL_POINTER_V1_FRAME, {});
  }
  const std::vector<uint32_t> keys = held.heldKeys();
  for (const uint32_t key : keys) {
    appendRequest(wire, devices.keyboard, ZWP_VIRTUAL_KEYBOARD_V1_KEY,
                  {0, key, WL_KEYBOARD_KEY_STATE_RELEASED});
  }
  if (!keys.empty())
    appendRequest(wire, devices.keyboard, ZWP_VIRTUAL_KEYBOARD_V1_MODIFIERS, {0, 0, 0, 0});
  const auto* bytes = reinterpret_cast<const char*>(wire.data());
  size_t left = wire.size() * sizeof(uint32_t);
  while (left > 0) {
    const ssize_t sent = send(connection, bytes, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes += sent;
    left -= static_cast<size_t>(sent);
  }
  // A compositor that finds the connection closed drops it without reading
  // what is left in it: it stays open until the compositor has read all.
  const auto deadline = std::chrono::steady_clock::now() + kLongestWaitForCompositor;
  int unread = 0;
  while (ioctl(connection, SIOCOUTQ, &unread) == 0 && unread > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

[[noreturn]] void runWatcher(int deathPipe, int connection, uint32_t generation,
                             const HeldDevices& held) {
  // The host's pipes are not ours to hold: a host that waits for our output to
  // end must not wait for the watcher.
  if (const int null = open("/dev/null", O_RDWR); null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  // A signal meant for the program, or its whole process group, is the
  // program's to act on; the watcher acts after it.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) std::signal(sig, SIG_IGN);
  prctl(PR_SET_NAME, "deskhand-watch", 0, 0, 0);
  char buffer[64];
  for (;;) {
    const ssize_t count = read(deathPipe, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0 && errno != EINTR) break;
  }
  releaseAfterDeath(held, connection, generation);
  _exit(0);
}

// Everything but the three standard descriptors and `keep`, which must be
// ascending: the program's other connections are its own.
void closeAllBut(std::initializer_list<int> keep) {
  unsigned from = STDERR_FILENO + 1;
  for (const int fd : keep) {
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0U, 0);
}

}  // namespace

HeldDevices& HeldDevices::makeShared() {
  void* shared =
      mmap(nullptr, sizeof(HeldDevices), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // Without a mapping there is no watcher to share it with.
  if (shared == MAP_FAILED) return *new HeldDevices();
  return *new (shared) HeldDevices();
}

void HeldDevices::forgetAll() {
  for (auto& count : keys_) count.store(0, std::memory_order_release);
  for (auto& count : buttons_) count.store(0, std::memory_order_release);
}

void HeldDevices::setDevices(const Devices& devices) {
  generation_.store(0, std::memory_order_release);
  pointer_.store(devices.pointer, std::memory_order_release);
  keyboard_.store(devices.keyboard, std::memory_order_release);
  generation_.store(devices.generation, std::memory_order_release);
}

HeldDevices::Devices HeldDevices::devices() const {
  return {generation_.load(std::memory_order_acquire), pointer_.load(std::memory_order_acquire),
          keyboard_.load(std::memory_order_acquire)};
}

UniqueFd startWatcher(HeldDevices& held, int connection) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const uint32_t generation = held.devices().generation;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    if (fds[0] < connection) {
      closeAllBut({fds[0], connection});
    } else {
      closeAllBut({connection, fds[0]});
    }
    runWatcher(fds[0], connection, generation, held);
  }
  close(fds[0]);
  UniqueFd alive(fds[1]);
  if (pid < 0) return {};
  return alive;
}

}  // namespace desk::wl
