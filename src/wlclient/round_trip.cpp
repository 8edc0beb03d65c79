#include "wlclient/round_trip.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>

namespace desk::wl {
namespace {

const wl_callback_listener kSyncListener = {
    .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};

int millisecondsUntil(RoundTrip::Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - RoundTrip::Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

RoundTrip::RoundTrip(wl_display* display) : display_(display) {
  callback_ = wl_display_sync(display_);
  if (callback_ != nullptr) wl_callback_add_listener(callback_, &kSyncListener, &answered_);
}

RoundTrip::~RoundTrip() {
  if (callback_ != nullptr) wl_callback_destroy(callback_);
}

Answer RoundTrip::await(Clock::time_point until) {
  if (callback_ == nullptr) return Answer::broken;
  const int fd = wl_display_get_fd(display_);
  while (!answered_) {
    if (wl_display_dispatch_pending(display_) < 0) return Answer::broken;
    if (answered_) break;
    // Events already queued are dispatched first.
    if (wl_display_prepare_read(display_) != 0) continue;
    // A compositor that does not read leaves our requests in the buffer:
    // they go once its socket takes them.
    short events = POLLIN;
    if (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return Answer::broken;
      }
      events |= POLLOUT;
    }
    pollfd polled{fd, events, 0};
    const int ready = poll(&polled, 1, millisecondsUntil(until));
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display_);
      continue;
    }
    if (ready <= 0 || (polled.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
      wl_display_cancel_read(display_);
      if (ready < 0) return Answer::broken;
      if (ready == 0 && Clock::now() >= until) return Answer::unanswered;
      continue;
    }
    if (wl_display_read_events(display_) < 0) return Answer::broken;
  }
  return Answer::answered;
}

Answer roundTripWithin(wl_display* display, std::chrono::milliseconds limit) {
  RoundTrip trip(display);
  return trip.await(RoundTrip::Clock::now() + limit);
}

}  // namespace desk::wl
