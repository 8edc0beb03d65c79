// Typing by pasting: what a layout cannot type is offered on the desktop's
// clipboard, pasted with the application's paste keystroke, and the user's
// own clipboard is offered back afterwards. The sequence is the same whatever
// carries the clipboard (mutter's remote-desktop session, the wlroots
// clipboard control on KWin); each backend provides the route.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desk {

using ClipboardContents = std::map<std::string, std::string>;  // MIME type → bytes
using ClipboardClock = std::chrono::steady_clock;

// Bounds on reading the user's clipboard (per type, and in all) and on
// serving one request, so a slow owner or reader cannot hold a text long.
inline constexpr std::chrono::milliseconds kClipboardReadWait{500};
inline constexpr std::chrono::milliseconds kClipboardReadAllWait{2000};
inline constexpr std::chrono::milliseconds kClipboardWriteWait{1000};

// One desktop's clipboard as the paste sequence uses it. Calls come from one
// thread at a time.
class ClipboardRoute {
 public:
  enum class Holder { nobody, us, user };
  virtual ~ClipboardRoute() = default;

  // Takes in what the desktop has said of its clipboard so far; false once
  // it cannot be reached.
  virtual bool catchUp() = 0;
  [[nodiscard]] virtual Holder holder() const = 0;
  // The user's clipboard, every type, read in full (bounded).
  virtual ClipboardContents readUsers() = 0;
  // What we offer now.
  [[nodiscard]] virtual const ClipboardContents& offered() const = 0;
  // Makes `contents` the clipboard, served by us from now on.
  virtual bool offer(const ClipboardContents& contents, std::string& error) = 0;
  // Leaves the clipboard empty, or as near it as the desktop allows.
  virtual void offerNothing() = 0;
  // After our offer and before the keystroke: what the desktop itself asks of
  // a new owner is served here, so that only the application's requests
  // count as the paste.
  virtual void settleOffer() {}
  // Serves requests until `until`, or until one was served and `quiet`
  // passed without another.
  virtual void serveFor(ClipboardClock::time_point until, std::chrono::milliseconds quiet) = 0;
  // Requests served so far.
  [[nodiscard]] virtual size_t served() const = 0;
  // Whether another client took the clipboard since our last offer.
  [[nodiscard]] virtual bool changedSinceOffer() const = 0;
};

// Offers `text`, calls `pressPaste`, serves what the focused application asks
// for, then offers back the clipboard the user had, unless the user copied
// something meanwhile (an empty clipboard is emptied again). While
// `applicationsBehind` says an application has not read all its input yet,
// the wait for its request goes on (bounded). False (with `error`) when
// nothing was asked for in time: the text did not arrive.
bool pasteThrough(ClipboardRoute& route, const std::string& text,
                  const std::function<bool()>& pressPaste, std::string& error,
                  const std::function<bool()>& applicationsBehind = {});

// The user's clipboard, every type of `types` that carries data, each once,
// within kClipboardReadAllWait (kClipboardReadWait per type): `requestType`
// asks the owner to write a type and gives the read end, or -1. The X
// selection's own targets (SAVE_TARGETS, TARGETS…) are named by owners but
// carry no text, and a GTK owner never answers SAVE_TARGETS.
ClipboardContents readEveryType(const std::vector<std::string>& types,
                                const std::function<int(const std::string&)>& requestType);

// Everything until the writer closes; nullopt when it does not by `until`.
std::optional<std::string> readAll(int fd, ClipboardClock::time_point until);
// All of `bytes`; false when the reader does not take them by `until`.
bool writeAll(int fd, const std::string& bytes, ClipboardClock::time_point until);

}  // namespace desk
