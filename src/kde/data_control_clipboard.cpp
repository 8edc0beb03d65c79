// Everything on the clipboard's connection happens on its thread: serving
// between requests, and each paste, handed over as a job while the caller
// waits.
#include "kde/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "protocols/wlr-data-control-unstable-v1-client.h"

namespace desk::kde {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Contents = std::map<std::string, std::string>;  // MIME type → bytes

// The types a text is offered as: what Wayland toolkits and, through
// Xwayland, X clients ask for.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};

// How long the focused application gets to ask for the text after the paste
// keystroke, and how long after its last request more may follow.
constexpr milliseconds kFirstRequestWait{1500};
constexpr milliseconds kQuietAfterRequest{60};
// Bounds on reading the user's clipboard and on serving one request.
constexpr milliseconds kReadAllWait{2000};
constexpr milliseconds kReadWait{500};
constexpr milliseconds kWriteWait{1000};
constexpr size_t kMostBytes = 64U << 20U;

bool waitFor(int fd, short events, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, events, 0};
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

std::optional<std::string> readAll(int fd, Clock::time_point until) {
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

bool writeAll(int fd, const std::string& bytes, Clock::time_point until) {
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

}  // namespace

struct DataControlClipboard::State {
  // Another client's offer: its types, as announced.
  struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> types;
  };

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  // Offers announced and not yet destroyed, by proxy; the selection's.
  std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  // Our source while it is the selection, and what it offers.
  zwlr_data_control_source_v1* source = nullptr;
  Contents offered;
  // Set when another client took the selection from our source.
  bool changedSinceOffer = false;
  size_t served = 0;
  std::atomic<bool> broken{false};

  // The hand-over of jobs to the thread.
  std::mutex mutex;
  std::condition_variable done;
  std::function<void()> job;
  bool stopping = false;
  UniqueFd wake;

  ~State() {
    for (auto& [proxy, offer] : offers) zwlr_data_control_offer_v1_destroy(proxy);
    if (source != nullptr) zwlr_data_control_source_v1_destroy(source);
    if (device != nullptr) zwlr_data_control_device_v1_destroy(device);
    if (manager != nullptr) zwlr_data_control_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  // ---- listeners ----
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto& state = *static_cast<State*>(data);
    const std::string_view is(interface);
    if (is == wl_seat_interface.name && state.seat == nullptr) {
      state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (is == zwlr_data_control_manager_v1_interface.name && state.manager == nullptr) {
      state.manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2U)));
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}

  static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
    auto& state = *static_cast<State*>(data);
    auto offer = std::make_unique<Offer>();
    offer->proxy = id;
    static const zwlr_data_control_offer_v1_listener kOffer = {offerType};
    zwlr_data_control_offer_v1_add_listener(id, &kOffer, offer.get());
    state.offers.emplace(id, std::move(offer));
  }
  static void offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<Offer*>(data)->types.emplace_back(type);
  }
  static void selectionChanged(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* id) {
    auto& state = *static_cast<State*>(data);
    state.forget(state.selection);
    state.selection = id;
  }
  static void finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<State*>(data)->broken = true;
  }
  static void primarySelection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* id) {
    static_cast<State*>(data)->forget(id);
  }

  static void send(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
    auto& state = *static_cast<State*>(data);
    const UniqueFd owned(fd);
    if (source != state.source) return;
    const auto bytes = state.offered.find(type);
    if (bytes != state.offered.end()) {
      writeAll(owned.get(), bytes->second, Clock::now() + kWriteWait);
    }
    ++state.served;
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto& state = *static_cast<State*>(data);
    if (source == state.source) {
      state.source = nullptr;
      state.changedSinceOffer = true;
    }
    zwlr_data_control_source_v1_destroy(source);
  }

  void forget(zwlr_data_control_offer_v1* offer) {
    if (offer == nullptr) return;
    offers.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }

  // ---- the connection ----

  // Takes in what arrived, waiting at most `timeoutMs` (-1: until something
  // does, or the thread is woken). False once the connection is broken.
  bool dispatchOnce(int timeoutMs) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return fail();
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return fail();
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) > 0 && (fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display) < 0) return fail();
    } else {
      wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0 || fail();
  }

  bool fail() {
    broken = true;
    return false;
  }

  bool roundTrip() { return !broken && (wl_display_roundtrip(display) >= 0 || fail()); }

  // Serves requests until `until`, or until one was served and `quiet`
  // passed without another.
  void serveFor(Clock::time_point until, milliseconds quiet) {
    Clock::time_point deadline = until;
    size_t seen = served;
    while (!broken) {
      if (served != seen) {
        seen = served;
        deadline = std::min(until, Clock::now() + quiet);
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      dispatchOnce(static_cast<int>(left));
    }
  }

  // ---- offers ----

  // Every type of another client's selection, read in full (bounded).
  Contents readSelection() {
    Contents contents;
    const auto found = offers.find(selection);
    if (found == offers.end() || source != nullptr) return contents;
    const Clock::time_point until = Clock::now() + kReadAllWait;
    for (const std::string& type : found->second->types) {
      if (Clock::now() >= until) break;
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      const UniqueFd readEnd(ends[0]);
      {
        const UniqueFd writeEnd(ends[1]);
        zwlr_data_control_offer_v1_receive(selection, type.c_str(), writeEnd.get());
        if (wl_display_flush(display) < 0) break;
      }
      if (std::optional<std::string> bytes =
              readAll(readEnd.get(), std::min(until, Clock::now() + kReadWait))) {
        contents[type] = std::move(*bytes);
      }
    }
    return contents;
  }

  // Makes `contents` the selection (none: the selection is emptied).
  bool offer(const Contents& contents) {
    zwlr_data_control_source_v1* previous = source;
    source = nullptr;
    if (!contents.empty()) {
      source = zwlr_data_control_manager_v1_create_data_source(manager);
      static const zwlr_data_control_source_v1_listener kSource = {State::send, State::cancelled};
      zwlr_data_control_source_v1_add_listener(source, &kSource, this);
      for (const auto& [type, bytes] : contents) zwlr_data_control_source_v1_offer(source, type.c_str());
    }
    offered = contents;
    zwlr_data_control_device_v1_set_selection(device, source);
    // Replaced by us: its cancellation is not the user's.
    if (previous != nullptr) zwlr_data_control_source_v1_destroy(previous);
    changedSinceOffer = false;
    return roundTrip();
  }

  bool paste(const std::string& text, const std::function<bool()>& pressPaste, std::string& error) {
    // What to give back: our own earlier offer is what the user had, unless
    // another client took the clipboard since.
    if (!roundTrip()) {
      error = "the clipboard's connection to the compositor was lost";
      return false;
    }
    const bool ours = source != nullptr;
    const bool hadClipboard = ours || selection != nullptr;
    const Contents previous = ours ? offered : readSelection();

    Contents text_;
    for (const char* type : kTextTypes) text_[type] = text;
    if (!offer(text_)) {
      error = "the clipboard's connection to the compositor was lost";
      return false;
    }
    if (!pressPaste()) {
      error = "the paste keystroke did not go out";
      return false;
    }
    const size_t servedBefore = served;
    serveFor(Clock::now() + kFirstRequestWait, kQuietAfterRequest);
    const bool asked = served > servedBefore;
    if (!asked) error = "no application asked for the clipboard after the paste keystroke";
    // A user who copied something meanwhile keeps it; a clipboard that was
    // empty is emptied again, so the text does not stay there.
    if (!changedSinceOffer) offer(hadClipboard ? previous : Contents{});
    return asked;
  }
};

std::unique_ptr<DataControlClipboard> DataControlClipboard::open(std::string& error) {
  std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard());
  auto state = std::make_unique<State>();
  state->wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state->display = wl_display_connect(nullptr);
  if (state->display == nullptr || !state->wake.valid()) {
    error = "cannot connect to the compositor for its clipboard";
    return nullptr;
  }
  state->registry = wl_display_get_registry(state->display);
  static const wl_registry_listener kRegistry = {State::global, State::globalRemove};
  wl_registry_add_listener(state->registry, &kRegistry, state.get());
  if (wl_display_roundtrip(state->display) < 0 || state->manager == nullptr ||
      state->seat == nullptr) {
    error = "the compositor offers no clipboard control (zwlr_data_control_manager_v1)";
    return nullptr;
  }
  state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
  static const zwlr_data_control_device_v1_listener kDevice = {
      State::dataOffer, State::selectionChanged, State::finished, State::primarySelection};
  zwlr_data_control_device_v1_add_listener(state->device, &kDevice, state.get());
  // The selection as it is now.
  if (wl_display_roundtrip(state->display) < 0) {
    error = "the compositor closed the clipboard's connection";
    return nullptr;
  }
  clipboard->state_ = std::move(state);
  try {
    clipboard->thread_ = std::thread([raw = clipboard.get()] { raw->serveUntilStopped(); });
  } catch (const std::system_error&) {
    error = "no thread for the clipboard";
    return nullptr;
  }
  return clipboard;
}

DataControlClipboard::~DataControlClipboard() {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(state_->wake.get(), &one, sizeof one);
    thread_.join();
  }
}

void DataControlClipboard::serveUntilStopped() {
  State& state = *state_;
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      if (state.stopping) return;
      if (state.job) {
        state.job();
        state.job = nullptr;
        state.done.notify_all();
        continue;
      }
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(state.wake.get(), &count, sizeof count);
    if (!state.broken) {
      state.dispatchOnce(-1);
      continue;
    }
    // A broken connection is left alone: jobs then fail at once.
    pollfd p{state.wake.get(), POLLIN, 0};
    poll(&p, 1, -1);
  }
}

bool DataControlClipboard::lost() const { return state_->broken; }

bool DataControlClipboard::paste(const std::string& text, const std::function<bool()>& pressPaste,
                                 std::string& error) {
  State& state = *state_;
  bool pasted = false;
  std::unique_lock lock(state.mutex);
  bool finished = false;
  state.job = [&] {
    pasted = state.paste(text, pressPaste, error);
    finished = true;
  };
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(state.wake.get(), &one, sizeof one);
  state.done.wait(lock, [&] { return finished; });
  return pasted;
}

}  // namespace desk::kde
