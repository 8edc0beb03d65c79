// Round trips to a Wayland compositor that end in bounded time.
//
// libwayland's own round trip waits as long as the compositor takes: a
// compositor stopped (a debugger, a frozen session, seconds of work) would
// hold every request with it. Here a round trip gives up at a deadline and
// stays open, so that later requests can ask, without waiting, whether the
// compositor has answered it since.
#pragma once

#include <chrono>

struct wl_callback;
struct wl_display;

namespace desk::wl {

enum class Answer { answered, unanswered, broken };

class RoundTrip {
 public:
  using Clock = std::chrono::steady_clock;

  // Sends the compositor a sync request on the display's default queue.
  explicit RoundTrip(wl_display* display);
  ~RoundTrip();
  RoundTrip(const RoundTrip&) = delete;
  RoundTrip& operator=(const RoundTrip&) = delete;

  // Takes in (and dispatches) events until the compositor has answered, the
  // connection broke, or `until` passed; a deadline already past only looks
  // at what has arrived.
  Answer await(Clock::time_point until);

 private:
  wl_display* display_;
  wl_callback* callback_ = nullptr;
  bool answered_ = false;
};

// The longest a request waits for the compositor before it takes it as not
// answering.
inline constexpr std::chrono::milliseconds kLongestRoundTrip{2000};

// At the program's start a compositor may still be busy starting itself up.
inline constexpr std::chrono::milliseconds kLongestFirstRoundTrip{10000};

// How long each request waits for a compositor that has not answered to
// answer again: long enough for one that just went on to catch up.
inline constexpr std::chrono::milliseconds kGraceWhileSilent{500};

// A round trip within `limit`.
Answer roundTripWithin(wl_display* display, std::chrono::milliseconds limit = kLongestRoundTrip);

}  // namespace desk::wl
