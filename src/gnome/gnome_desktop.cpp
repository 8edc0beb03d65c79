// The lock: one mutex per desktop guards the bus connection (sd-bus is not
// thread-safe), the session and the layout reader. Signal handlers run inside
// calls made under it and take no lock of their own.
#include "gnome/gnome_desktop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "desktop/client_backlog.h"
#include "desktop/keysyms.h"
#include "desktop/terminal_apps.h"
#include "desktop/typing_plan.h"
#include "dbus/session_bus.h"
#include "gnome/clipboard.h"
#include "gnome/cursor_stream.h"
#include "gnome/display_config.h"
#include "gnome/idle_monitor.h"
#include "gnome/layout_keys.h"
#include "gnome/remote_desktop.h"
#include "gnome/shell_extension.h"

namespace desk::gnome {
namespace {

// No request waits longer than this on a hung bus peer.
constexpr uint64_t kCallTimeoutMs = 2000;
// Versions of mutter's remote-desktop interface this backend was tested with.
constexpr int32_t kLeastVersion = 1;

constexpr uint32_t kBtnLeft = 0x110;
constexpr uint32_t kBtnRight = 0x111;
constexpr uint32_t kBtnMiddle = 0x112;

constexpr uint32_t kKeyLeftCtrl = 29;
constexpr uint32_t kKeyLeftShift = 42;
constexpr uint32_t kKeyV = 47;

constexpr desk::Keysym kShiftL = 0xFFE1;
constexpr desk::Keysym kControlL = 0xFFE3;
constexpr desk::Keysym kAltL = 0xFFE9;
constexpr desk::Keysym kSuperL = 0xFFEB;

// Modifier bits and the keys that hold them, pressed in this order.
constexpr std::pair<desk::Modifiers, desk::Keysym> kModifierKeys[] = {
    {desk::kShift, kShiftL}, {desk::kControl, kControlL}, {desk::kAlt, kAltL},
    {desk::kMeta, kSuperL}};

// Events still queued in mutter when the session stops are lost; the last
// ones get this long to reach their clients.
constexpr std::chrono::milliseconds kLastEventsReachClients{50};

// How long a move of ours may take to show in GNOME Shell's pointer or in
// the screen cast.
constexpr std::chrono::milliseconds kMoveSeenWithin{500};

// How long mutter may take to name the screen cast's PipeWire nodes.
constexpr std::chrono::milliseconds kNodesNamedWithin{1000};

// Relative motion that takes the pointer to the top left corner from anywhere.
constexpr double kFarAway = -1e6;

uint32_t evdevButton(desk::Button button) {
  switch (button) {
    case desk::Button::left: return kBtnLeft;
    case desk::Button::center: return kBtnMiddle;
    case desk::Button::right: return kBtnRight;
  }
  return kBtnLeft;
}

class MutterDesktop final : public GnomeDesktop {
 public:
  MutterDesktop() : clients_(waylandSocketPath(displayName())) {
    // Called inside input calls, under the lock.
    clients_.alsoAwait({.lastHandled = [this] { return lastHandledInput(); },
                        .lastSent = [this] { return session_ ? session_->lastInputAt() : SlowClientWait::Clock::time_point{}; }});
  }

  ~MutterDesktop() override { finish(); }

  // The first session; the reason on failure.
  std::optional<std::string> start(std::string& found) {
    const std::lock_guard lock(mutex_);
    std::string error;
    bus_ = dbus::openSessionBus(kCallTimeoutMs, error);
    if (!bus_) return error;
    std::optional<int32_t> version = dbus::intProperty(bus_.get(), "org.gnome.Mutter.RemoteDesktop",
                                                 "/org/gnome/Mutter/RemoteDesktop",
                                                 "org.gnome.Mutter.RemoteDesktop", "Version", error);
    if (!version) return "mutter's remote-desktop interface is not on the session bus (" + error + ")";
    if (*version < kLeastVersion) {
      return std::string("mutter's remote-desktop interface is version ") +
             std::to_string(*version);
    }
    std::string extensionError;
    extension_ = shellPointer(bus_.get(), extensionError).has_value();
    if (!openSession(error)) return error;
    found = std::string("mutter's remote desktop (version ") + std::to_string(*version) +
            "), " + std::to_string(session_->monitors().size()) + " monitor(s)";
    if (!note_.empty()) found += "; " + note_;
    if (extension_) {
      found += ", GNOME Shell extension";
    } else {
      found += cursor_ ? ", the pointer's position from the screen cast"
                       : ", the pointer's position as last set (" + cursorError_ + ")";
      logLine(std::string("desktop: GNOME: the active window needs deskhand's GNOME Shell "
                          "extension: gnome-extensions enable ") +
              kExtensionUuid + " (then log in again)");
    }
    startPump();
    return std::nullopt;
  }

  bool hasShellExtension() const override { return extension_; }

  void finish() override {
    {
      const std::lock_guard lock(mutex_);
      if (session_ && session_->alive()) {
        releaseHeld();
        // Events still on their way to clients when the devices go are lost.
        std::this_thread::sleep_for(kLastEventsReachClients);
      }
      dropSession();
      bus_.reset();
      finished_ = true;
    }
    stopPump();
  }

  void warpPointer(desk::Point to) override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return;
    const desk::Size size = unionOf(session_->monitors());
    if (size.w <= 0 || size.h <= 0) return;
    to.x = std::clamp(to.x, 0, size.w - 1);
    to.y = std::clamp(to.y, 0, size.h - 1);
    std::string error;
    const bool moved = session_->hasStreams() ? session_->moveTo(to, error)
                                              : moveByRelativeSteps(to, error);
    if (done(moved, error)) {
      pointer_ = to;
      movedUnread_ = true;
      clients_.after(1);
    }
  }

  void setButton(desk::Button button, bool down) override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return;
    std::string error;
    const uint32_t code = evdevButton(button);
    if (done(session_->button(code, down, error), error)) {
      if (down) heldButtons_.insert(code);
      else heldButtons_.erase(code);
      clients_.after(1);
    }
  }

  void turnWheel(desk::Wheel direction, uint32_t clicks) override {
    const std::lock_guard lock(mutex_);
    if (!ready() || clicks == 0) return;
    // Positive steps turn the wheel down, as X11's button 5.
    const auto steps = static_cast<int32_t>(std::min<uint32_t>(clicks, INT32_MAX));
    std::string error;
    // All the steps go as one event.
    if (done(session_->wheel(direction == desk::Wheel::down ? steps : -steps, error), error)) {
      clients_.after(1);
    }
  }

  void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) override {
    const std::lock_guard lock(mutex_);
    if (!ready() || keysym == 0) return;
    if (down) {
      for (const auto& [bit, key] : kModifierKeys) {
        if ((modifiers & bit) != 0 && !pressKeyInOrder(key, true)) return;
      }
      pressKeyInOrder(keysym, true);
      return;
    }
    if (!pressKeyInOrder(keysym, false)) return;
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
      if ((modifiers & it->first) != 0 && !pressKeyInOrder(it->second, false)) return;
    }
  }

  // A field that takes text from GNOME Shell's input method gets the whole
  // text from it, through the extension. Elsewhere characters the layout has
  // keys for go as key events, the others through the clipboard, in as few
  // pastes as keep the text in order.
  void type(std::span<const desk::TypedCharacter> text, double pauseMs) override {
    if (pauseMs <= 0) {
      text = text.subspan(committedByShell(text));
      if (text.empty()) return;
    }
    std::vector<desk::TypingStep> steps;
    std::vector<desk::Keysym> onKeys;  // each character's keysym in the keymap, 0 for none
    {
      const std::lock_guard lock(mutex_);
      if (cursor_) cursor_->pause();
      if (!ready()) return;
      const bool layoutRead = layout_.refresh();
      const uint32_t group = layoutGroupInUse();
      // Unread, the layout is taken to have every key: mutter still types
      // what the user's layout has.
      onKeys.reserve(text.size());
      for (const desk::TypedCharacter& c : text) {
        onKeys.push_back(layoutRead ? layout_.keysymFor(c.keysym, group).value_or(0) : c.keysym);
      }
      steps = desk::planTyping(text, [&](desk::Keysym k) {
        return !layoutRead || layout_.keysymFor(k, group).has_value();
      });
    }
    const bool pastes = std::any_of(steps.begin(), steps.end(),
                                    [](const desk::TypingStep& step) { return !step.pasted.empty(); });
    const desk::PasteKeys keys = pastes ? pasteKeys() : desk::PasteKeys::controlV;
    for (const desk::TypingStep& step : steps) {
      if (!typeStep(onKeys, step, keys)) return;
      if (pauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pauseMs));
      }
    }
  }

  // Exact with the extension or the screen cast; else the last position set,
  // as mutter tells no other client where the user's own pointer is.
  desk::Point pointerPosition() override {
    const std::lock_guard lock(mutex_);
    if (!extension_) return castPointer();
    if (!haveBus()) return pointer_;
    // GNOME Shell sees a move of ours only once mutter has handled it, which
    // on a busy machine comes after the move's answer: a move not read back
    // yet is waited for (bounded; the user's own hand may have moved it on).
    const auto until = std::chrono::steady_clock::now() + kMoveSeenWithin;
    std::string error;
    std::optional<desk::Point> at = shellPointer(bus_.get(), error);
    while (at && movedUnread_ && *at != pointer_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      at = shellPointer(bus_.get(), error);
    }
    movedUnread_ = false;
    drain();
    if (!at) {
      logOnce("the pointer's position: " + error);
      return pointer_;
    }
    return *at;
  }

  // The screen cast reports a move of ours on mutter's next frame, which is
  // waited for (bounded, as above).
  desk::Point castPointer() {
    if (!cursor_) return pointer_;
    std::optional<desk::Point> at = cursor_->position(
        movedUnread_ ? std::optional<desk::Point>(pointer_) : std::nullopt, kMoveSeenWithin);
    movedUnread_ = false;
    if (!at) logOnce("the pointer's position: the screen cast reported none");
    return at.value_or(pointer_);
  }

  int32_t activeProcessId() override {
    const std::lock_guard lock(mutex_);
    std::string error;
    std::optional<FocusedWindow> focused = haveBus() ? focusedWindow(bus_.get(), error) : std::nullopt;
    drain();
    if (!focused) logOnce("the active window: " + error);
    return focused ? focused->pid : 0;
  }

  desk::WindowLookup windowOfProcess(int32_t pid) override {
    const std::lock_guard lock(mutex_);
    if (!haveBus()) return {{}, "no session bus"};
    std::string error;
    std::optional<desk::Rect> frame = pid > 0 ? gnome::windowOfProcess(bus_.get(), pid, error)
                                              : std::optional<desk::Rect>(desk::Rect{});
    drain();
    if (!frame) return {{}, "GNOME Shell's extension: " + error};
    if (*frame == desk::Rect{}) return {{}, "failed to find a window with a matching pid."};
    return {*frame, std::nullopt};
  }

  // The focused window's frame comes with its process in one call.
  desk::WindowLookup activeProcessWindow() override {
    const std::lock_guard lock(mutex_);
    if (!haveBus()) return {{}, "no session bus"};
    std::string error;
    std::optional<FocusedWindow> focused = focusedWindow(bus_.get(), error);
    drain();
    if (!focused) return {{}, "GNOME Shell's extension: " + error};
    if (focused->pid <= 0) return {{}, "failed to find a window with a matching pid."};
    return {focused->frame, std::nullopt};
  }

  desk::Size screenSize() override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return {};
    std::string error;
    std::optional<std::vector<Monitor>> monitors = currentMonitors(bus_.get(), error);
    drain();
    if (!monitors) {
      logOnce("the screen size: " + error);
      return {};
    }
    return unionOf(*monitors);
  }

 private:
  // What the clipboard offers must be served while no request runs: a thread
  // waits on the bus and takes in what arrives, under the lock (only once
  // something is on offer: until then it would wake with every reply).
  void startPump() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    try {
      pump_ = std::thread([this] { pumpMessages(); });
    } catch (const std::system_error&) {
      // Without it, offers are served only while requests run.
    }
  }

  void stopPump() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakePump();
    if (pump_.joinable()) pump_.join();
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
  }

  void wakePump() const {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  }

  void pumpMessages() {
    for (;;) {
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
      int timeoutMs = -1;
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        drain();
        // Until something is on offer, requests take in what the bus brings.
        if (bus_ && clipboard_ && clipboard_->offering()) {
          fds[1].fd = sd_bus_get_fd(bus_.get());
          fds[1].events = static_cast<short>(sd_bus_get_events(bus_.get()));
          timeoutMs = busTimeoutMs();
        }
      }
      if (poll(fds, 2, timeoutMs) > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
      }
    }
  }

  // How long sd-bus may wait before it has work of its own (a call timing out).
  int busTimeoutMs() {
    uint64_t at = 0;
    if (sd_bus_get_timeout(bus_.get(), &at) < 0 || at == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000U +
                           static_cast<uint64_t>(now.tv_nsec) / 1000U;
    return at <= nowUs ? 0 : static_cast<int>(std::min<uint64_t>((at - nowUs) / 1000U + 1, 1000));
  }

  // The bus, opened again if it was lost; queries need no remote-desktop session.
  bool haveBus() {
    if (finished_) return false;
    if (bus_) return true;
    std::string error;
    bus_ = dbus::openSessionBus(kCallTimeoutMs, error);
    if (!bus_) {
      logOnce(error);
      return false;
    }
    wakePump();
    return true;
  }

  // A session to act through, opened anew after mutter closed the last one.
  bool ready() {
    if (finished_) return false;
    if (session_ && session_->alive()) return true;
    if (!haveBus()) return false;
    std::string error;
    dropSession();
    if (!openSession(error)) {
      logOnce("no remote-desktop session: " + error);
      return false;
    }
    logLine("desktop: GNOME: a new remote-desktop session");
    lastFailure_.clear();
    return true;
  }

  bool openSession(std::string& error) {
    std::string note;
    std::optional<RemoteDesktopSession> session = RemoteDesktopSession::open(bus_.get(), note);
    if (!session) {
      error = note;
      drain();
      return false;
    }
    note_ = note;
    session_.emplace(std::move(*session));
    heldKeys_.clear();
    heldButtons_.clear();
    // A fresh seat gains its keyboard with the first key event, which is then
    // lost; a modifier pressed and released first takes that loss. Likewise a
    // motion by nothing gives the seat its pointer before anything is clicked.
    pressKey(kShiftL, true);
    pressKey(kShiftL, false);
    std::string ignored;
    session_->moveBy(0, 0, ignored);
    layout_.refresh();
    drain();
    if (!extension_) startCursorWatch();
    return session_->alive();
  }

  // Once mutter has named every stream's node (signals taken in on the bus).
  void startCursorWatch() {
    if (!session_->hasStreams()) {
      cursorError_ = "no screen cast";
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kNodesNamedWithin;
    std::vector<uint32_t> nodes = session_->streamNodes();
    while (std::count(nodes.begin(), nodes.end(), 0U) > 0 &&
           std::chrono::steady_clock::now() < until && bus_) {
      sd_bus_wait(bus_.get(), 20000);
      drain();
      nodes = session_->streamNodes();
    }
    if (std::count(nodes.begin(), nodes.end(), 0U) > 0) {
      cursorError_ = "mutter named no PipeWire stream";
      return;
    }
    std::vector<CursorSource> sources;
    for (size_t i = 0; i < nodes.size(); ++i) {
      sources.push_back({nodes[i], session_->monitors()[i].area});
    }
    cursor_ = gnome::watchCursor(sources, cursorError_);
  }

  void dropSession() {
    cursor_.reset();
    clipboard_.reset();
    session_.reset();
  }

  // One step of a text; false once the session is gone. The lock is taken
  // per key, so that other requests and the clipboard go on meanwhile.
  bool typeStep(std::span<const desk::Keysym> onKeys, const desk::TypingStep& step,
                desk::PasteKeys keys) {
    if (!step.pasted.empty()) {
      const std::lock_guard lock(mutex_);
      if (!ready()) return false;
      // A run nobody pasted (without the extension a terminal takes
      // Control+V as a key) is logged; the rest of the text still goes.
      pasteText(step.pasted, keys);
      return session_ && session_->alive();
    }
    for (size_t i = step.begin; i < step.end; ++i) {
      const std::lock_guard lock(mutex_);
      if (!ready()) return false;
      const desk::Keysym keysym = onKeys[i];
      if (keysym != 0 && (!pressKey(keysym, true) || !pressKey(keysym, false))) return false;
    }
    return true;
  }

  // Exact whatever the layout, without the clipboard, and no key passes the
  // input method (IBus), which can hand a field a key after the release of
  // the modifier it was pressed with. How many characters of `text` went
  // that way: none where the focus takes no text from the input method
  // (X clients, Qt 5) or there is no extension.
  size_t committedByShell(std::span<const desk::TypedCharacter> text) {
    // A terminal takes the input method's text and keys in the order sent.
    // GTK 3 applies the text as it reads it, ahead of keys it read before
    // and has not handled yet: elsewhere each tab and line feed goes alone,
    // and each piece only once the field reported its text after the last.
    const auto isKey = [](const desk::TypedCharacter& c) {
      return c.keysym == desk::kTabKeysym || c.keysym == desk::kReturnKeysym;
    };
    const bool keysInOrder = std::none_of(text.begin(), text.end(), isKey) ||
                             pasteKeys() == desk::PasteKeys::controlShiftV;
    const std::lock_guard lock(mutex_);
    if (!extension_ || !ready()) return 0;
    // Input sent before reaches the field first.
    clients_.awaitAllInputHandled();
    size_t handed = 0;
    while (handed < text.size()) {
      size_t end = handed + 1;
      if (!keysInOrder && !isKey(text[handed])) {
        while (end < text.size() && !isKey(text[end])) ++end;
      } else if (keysInOrder) {
        end = text.size();
      }
      if (!commitPiece(text.subspan(handed, end - handed), !keysInOrder)) break;
      handed = end;
    }
    return handed;
  }

  bool commitPiece(std::span<const desk::TypedCharacter> piece, bool awaitField) {
    std::string utf8;
    for (const desk::TypedCharacter& c : piece) {
      if (const char32_t cp = desk::codePointOfKeysym(c.keysym); cp != 0) desk::appendUtf8(utf8, cp);
    }
    if (utf8.empty()) return true;
    std::string error;
    const std::optional<bool> taken = commitText(bus_.get(), utf8, awaitField, error);
    drain();
    if (!taken) logOnce("typing through GNOME Shell's input method: " + error);
    return taken.value_or(false);
  }

  // The keymap's group mutter types with: the user's current input source,
  // as the extension tells; the first without it. Called with the lock held.
  uint32_t layoutGroupInUse() {
    if (!extension_ || !haveBus()) return 0;
    std::string error;
    const std::optional<uint32_t> group = keyboardLayoutGroup(bus_.get(), error);
    drain();
    if (!error.empty()) logOnce("the keyboard layout in use: " + error);
    return group.value_or(0);
  }

  // How the focused application pastes, as the extension tells; Control+V
  // without it.
  desk::PasteKeys pasteKeys() {
    const std::lock_guard lock(mutex_);
    if (!extension_ || !haveBus()) return desk::PasteKeys::controlV;
    std::string error;
    const std::optional<FocusedApplication> app = focusedApplication(bus_.get(), error);
    drain();
    if (!app) {
      logOnce("the focused application: " + error);
      return desk::PasteKeys::controlV;
    }
    return desk::isTerminalApplication(app->desktopId, app->windowClass) ? desk::PasteKeys::controlShiftV
                                                                        : desk::PasteKeys::controlV;
  }

  bool pasteText(const std::string& text, desk::PasteKeys keys) {
    if (text.empty()) return true;
    if (!clipboard_) clipboard_ = std::make_unique<RemoteClipboard>(bus_.get(), session_->path());
    std::string error;
    const bool pasted = clipboard_->paste(
        text, [this, keys] { return pressPasteKeys(keys); }, error,
        [this] { return clients_.clientStillReading(); });
    wakePump();
    return done(pasted, error);
  }

  // Control+V by key codes, which every layout has: GTK, Qt, Chromium and
  // Firefox paste with it; terminals with Control+Shift+V.
  bool pressPasteKeys(desk::PasteKeys keys) {
    const bool shift = keys == desk::PasteKeys::controlShiftV;
    std::string error;
    return session_->keycode(kKeyLeftCtrl, true, error) &&
           (!shift || session_->keycode(kKeyLeftShift, true, error)) &&
           session_->keycode(kKeyV, true, error) && session_->keycode(kKeyV, false, error) &&
           (!shift || session_->keycode(kKeyLeftShift, false, error)) &&
           session_->keycode(kKeyLeftCtrl, false, error);
  }

  bool pressKey(desk::Keysym keysym, bool down) {
    std::string error;
    if (!done(session_->keysym(keysym, down, error), error)) return false;
    if (down) heldKeys_.insert(keysym);
    else heldKeys_.erase(keysym);
    // mutter writes as fast as it is sent to, and drops a client whose socket
    // fills: a slow application would be gone halfway through a long text.
    // Never while a key is held: a client that sees a press without its
    // release for long repeats the key itself.
    clients_.after(1, heldKeys_.empty());
    return true;
  }

  // Under GNOME Shell a field that speaks text-input gets each key only once
  // IBus answered for it, but a modifier's change at once: the next key goes
  // only after mutter handled this one and the input method passed it on.
  bool pressKeyInOrder(desk::Keysym keysym, bool down) {
    if (!pressKey(keysym, down)) return false;
    if (!extension_ || !inputMethodAnswers_) return true;
    clients_.awaitAllInputHandled();
    std::string error;
    if (!keysPassedOn(bus_.get(), error)) {
      // An extension of an older deskhand, say: keys go unordered, as before.
      logOnce("GNOME Shell's input method: " + error);
      inputMethodAnswers_ = false;
    }
    drain();
    return true;
  }

  // mutter's idle time restarts as mutter handles each input event, after its
  // input thread made it, in whole milliseconds.
  std::optional<SlowClientWait::Clock::time_point> lastHandledInput() {
    if (!bus_) return std::nullopt;
    const auto askedAt = SlowClientWait::Clock::now();
    std::string error;
    const std::optional<std::chrono::milliseconds> idle = mutterIdleTime(bus_.get(), error);
    if (!idle) return std::nullopt;
    return askedAt - *idle - std::chrono::milliseconds(1);
  }

  bool moveByRelativeSteps(desk::Point to, std::string& error) {
    return session_->moveBy(kFarAway, kFarAway, error) &&
           session_->moveBy(static_cast<double>(to.x), static_cast<double>(to.y), error);
  }

  void releaseHeld() {
    std::string ignored;
    for (const desk::Keysym key : std::set<desk::Keysym>(heldKeys_)) session_->keysym(key, false, ignored);
    for (const uint32_t button : std::set<uint32_t>(heldButtons_)) session_->button(button, false, ignored);
    heldKeys_.clear();
    heldButtons_.clear();
  }

  // Takes in the signals that arrived during calls (the session's Closed); a
  // connection found broken is dropped, to be opened again.
  void drain() {
    if (!bus_) return;
    int processed = 0;
    while ((processed = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    if (processed < 0) {
      dropSession();
      bus_.reset();
      return;
    }
    if (clipboard_) clipboard_->serve();
  }

  // Whether a call went through; a failure is logged once until a call succeeds.
  bool done(bool succeeded, const std::string& error) {
    drain();
    if (succeeded) return true;
    logOnce(error);
    return false;
  }

  void logOnce(const std::string& failure) {
    if (failure == lastFailure_) return;
    lastFailure_ = failure;
    logLine("desktop: GNOME: " + failure + "; trying again on the next request");
  }

  static std::string displayName() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr ? name : "wayland-0";
  }

  std::mutex mutex_;
  dbus::BusPtr bus_;
  SlowClientWait clients_;
  std::optional<RemoteDesktopSession> session_;
  // Made on the first text that needs it; goes with the session.
  std::unique_ptr<RemoteClipboard> clipboard_;
  // The pointer's position from the screen cast, without the extension; goes
  // with the session.
  std::unique_ptr<CursorStreams> cursor_;
  std::string cursorError_;
  LayoutKeys layout_;
  desk::Point pointer_;
  std::set<desk::Keysym> heldKeys_;
  std::set<uint32_t> heldButtons_;
  std::string note_;
  std::string lastFailure_;
  bool finished_ = false;
  bool extension_ = false;
  bool inputMethodAnswers_ = true;  // whether the extension tells when its keys were passed on
  bool movedUnread_ = false;
  std::thread pump_;
  int wakeFd_ = -1;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<GnomeDesktop> openGnomeDesktop(std::string& reason) {
  auto desktop = std::make_unique<MutterDesktop>();
  if (std::optional<std::string> failure = desktop->start(reason)) {
    reason = *failure;
    return nullptr;
  }
  return desktop;
}

}  // namespace desk::gnome
