#include "desktop/clipboard_paste.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include "base/unique_fd.h"

namespace desk {
namespace {

using std::chrono::milliseconds;

// The types a text is offered as: what Wayland toolkits and, through
// Xwayland, X clients ask for.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};

// How long the focused application gets to ask for the text after the paste
// keystroke, and how long after its last request more may follow (one per
// type it tries).
constexpr milliseconds kFirstRequestWait{1500};
constexpr milliseconds kQuietAfterRequest{60};
// An application still behind in reading its input has not seen the
// keystroke yet: its wait starts again, up to this long in all.
constexpr milliseconds kLongestRequestWait{15000};
constexpr milliseconds kBehindCheckEvery{100};
constexpr size_t kMostBytes = 64U << 20U;

bool waitFor(int fd, short events, ClipboardClock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - ClipboardClock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, events, 0};
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

// Serves the application's requests for a paste just pressed; whether it
// asked. It gets kFirstRequestWait from the moment no application is behind
// in reading its input, so a busy one does not ask only once the user's
// clipboard is back (or the next paste's text is on offer).
bool serveThePaste(ClipboardRoute& route, const std::function<bool()>& applicationsBehind) {
  const size_t servedBefore = route.served();
  const ClipboardClock::time_point start = ClipboardClock::now();
  const ClipboardClock::time_point giveUp = start + kLongestRequestWait;
  ClipboardClock::time_point until = start + kFirstRequestWait;
  for (;;) {
    const ClipboardClock::time_point now = ClipboardClock::now();
    if (now >= giveUp) break;
    if (applicationsBehind && applicationsBehind())
      until = std::max(until, now + kFirstRequestWait);
    if (now >= until) break;
    route.serveFor(std::min({until, giveUp, now + kBehindCheckEvery}), kQuietAfterRequest);
    if (route.served() > servedBefore) {
      // Its further requests (one per type it tries) follow within moments.
      route.serveFor(ClipboardClock::now() + kQuietAfterRequest, kQuietAfterRequest);
      return true;
    }
  }
  return false;
}

}  // namespace

bool pasteThrough(ClipboardRoute& route, const std::string& text,
                  const std::function<bool()>& pressPaste, std::string& error,
                  const std::function<bool()>& applicationsBehind) {
  // A copy the user made just before may still be on its way to us.
  if (!route.catchUp()) {
    error = "the clipboard's connection to the desktop was lost";
    return false;
  }
  // What to give back: our own earlier offer is what the user had, unless
  // another client took the clipboard since.
  const ClipboardRoute::Holder holder = route.holder();
  const ClipboardContents previous = holder == ClipboardRoute::Holder::us     ? route.offered()
                                     : holder == ClipboardRoute::Holder::user ? route.readUsers()
                                                                              : ClipboardContents{};
  ClipboardContents ours;
  for (const char* type : kTextTypes) ours[type] = text;
  if (!route.offer(ours, error)) return false;
  route.settleOffer();
  if (!pressPaste()) {
    error = "the paste keystroke did not go out";
    return false;
  }
  const bool asked = serveThePaste(route, applicationsBehind);
  if (!asked) error = "no application asked for the clipboard after the paste keystroke";
  // A user who copied something meanwhile keeps it; otherwise the text does
  // not stay behind.
  if (!route.changedSinceOffer()) {
    std::string ignored;
    if (previous.empty()) {
      route.offerNothing();
    } else {
      route.offer(previous, ignored);
    }
  }
  return asked;
}

ClipboardContents readEveryType(const std::vector<std::string>& types,
                                const std::function<int(const std::string&)>& requestType) {
  static const std::set<std::string_view> kSelectionTargets = {
      "SAVE_TARGETS", "TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE", "INSERT_PROPERTY",
      "INSERT_SELECTION"};
  ClipboardContents contents;
  const ClipboardClock::time_point until = ClipboardClock::now() + kClipboardReadAllWait;
  for (const std::string& type : types) {
    if (ClipboardClock::now() >= until) break;
    if (kSelectionTargets.contains(type) || contents.contains(type)) continue;
    const UniqueFd fd(requestType(type));
    if (!fd.valid()) continue;
    if (std::optional<std::string> bytes =
            readAll(fd.get(), std::min(until, ClipboardClock::now() + kClipboardReadWait))) {
      contents[type] = std::move(*bytes);
    }
  }
  return contents;
}

std::optional<std::string> readAll(int fd, ClipboardClock::time_point until) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < kMostBytes) {
    if (!waitFor(fd, POLLIN, until)) return std::nullopt;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return std::nullopt;
}

bool writeAll(int fd, const std::string& bytes, ClipboardClock::time_point until) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!waitFor(fd, POLLOUT, until)) return false;
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace desk
