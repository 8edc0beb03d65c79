// What the kernel tells of the compositor's clients' unread events, against a
// real sway (tests/wayland-session.sh) and a client of the test's own that
// asks for events and then does not read them.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/client_backlog.h"

namespace {

using std::chrono::milliseconds;
using Backlog = std::unordered_map<uint32_t, desk::ClientBacklog::Unread>;

// Asks until `holds` is true of an answer; that answer, or nullopt.
std::optional<Backlog> await(const desk::ClientBacklog& backlog,
                             const std::function<bool(const Backlog&)>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto unread = backlog.unread(); unread && holds(*unread)) return unread;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return std::nullopt;
}

// A client of the test's own, with the replies it asked for.
struct LazyClient {
  wl_display* display = wl_display_connect(nullptr);
  std::vector<wl_callback*> callbacks;

  ~LazyClient() { disconnect(); }
  void disconnect() {
    for (wl_callback* callback : callbacks) wl_callback_destroy(callback);
    callbacks.clear();
    if (display != nullptr) wl_display_disconnect(display);
    display = nullptr;
  }
};

TEST(ClientBacklog, FollowsAClientThatFallsBehindAndCatchesUp) {
  const desk::ClientBacklog backlog(desk::waylandSocketPath(std::getenv("WAYLAND_DISPLAY")));
  ASSERT_TRUE(backlog.available());
  const std::optional<Backlog> before = backlog.unread();
  ASSERT_TRUE(before);

  LazyClient client;
  wl_display* lazy = client.display;
  ASSERT_NE(lazy, nullptr);
  // Each sync is answered with two events the client leaves unread.
  constexpr int kSyncs = 400;
  for (int i = 0; i < kSyncs; ++i) client.callbacks.push_back(wl_display_sync(lazy));
  ASSERT_GE(wl_display_flush(lazy), 0);

  uint32_t behind = 0;
  const auto fallen = await(backlog, [&](const Backlog& now) {
    for (const auto& [socket, unread] : now) {
      if (before->contains(socket) || unread.bytes < kSyncs * 24) continue;
      behind = socket;
      // Each answer is two events of 12 bytes.
      return unread.limit > unread.bytes && unread.eventBytes == kSyncs * 24;
    }
    return false;
  });
  ASSERT_TRUE(fallen) << "no new client of the compositor with " << kSyncs * 24 << " bytes unread";

  ASSERT_GE(wl_display_roundtrip(lazy), 0);
  EXPECT_TRUE(await(backlog, [&](const Backlog& now) {
    const auto found = now.find(behind);
    return found != now.end() && found->second.bytes == 0;
  }));

  client.disconnect();
  EXPECT_TRUE(await(backlog, [&](const Backlog& now) { return !now.contains(behind); }));
}

// sway stopped (the world's control command) reads nothing a client sends.
bool controlCompositor(const char* what) {
  const char* control = std::getenv("WAYLAND_SESSION_CONTROL");
  return control != nullptr && std::system((std::string(control) + " " + what).c_str()) == 0;
}

TEST(ClientBacklog, FollowsRequestsTheCompositorHasNotReadYet) {
  const desk::ClientBacklog backlog(desk::waylandSocketPath(std::getenv("WAYLAND_DISPLAY")));
  const std::optional<Backlog> before = backlog.unread();
  ASSERT_TRUE(before);
  LazyClient client;
  ASSERT_NE(client.display, nullptr);
  ASSERT_GE(wl_display_roundtrip(client.display), 0);

  ASSERT_TRUE(controlCompositor("pause"));
  constexpr int kSyncs = 200;
  for (int i = 0; i < kSyncs; ++i) {
    client.callbacks.push_back(wl_display_sync(client.display));
    // One write each, as a client that flushes after every change.
    ASSERT_GE(wl_display_flush(client.display), 0);
  }
  const std::optional<Backlog> paused = backlog.unread();
  // A paste waits while the compositor has not read an application's request.
  desk::SlowClientWait wait(desk::waylandSocketPath(std::getenv("WAYLAND_DISPLAY")));
  const bool someoneBehind = wait.clientStillReading();
  ASSERT_TRUE(controlCompositor("resume"));
  EXPECT_TRUE(someoneBehind);
  ASSERT_TRUE(paused);
  uint32_t behind = 0;
  for (const auto& [socket, unread] : *paused) {
    if (before->contains(socket)) continue;
    behind = socket;
    // Charged with the kernel's overhead for every write.
    EXPECT_GE(unread.requests, kSyncs * 12U);
    EXPECT_GT(unread.requestLimit, unread.requests);
  }
  ASSERT_NE(behind, 0U) << "the client's connection was not seen";

  EXPECT_TRUE(await(backlog, [&](const Backlog& now) {
    const auto found = now.find(behind);
    return found != now.end() && found->second.requests == 0;
  }));
}

TEST(ClientBacklog, AnotherSocketPathSeesNoClients) {
  const desk::ClientBacklog backlog(desk::waylandSocketPath("no-such-compositor"));
  const auto unread = backlog.unread();
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->empty());
}

}  // namespace
