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
#include "desktop/clipboard_paste.h"
#include "protocols/wlr-data-control-unstable-v1-client.h"
#include "wlclient/round_trip.h"

namespace desk::kde {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Contents = desk::ClipboardContents;

}  // namespace

struct DataControlClipboard::State final : desk::ClipboardRoute {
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
  Contents offeredNow;
  // Set when another client took the selection from our source.
  bool changed = false;
  size_t servedCount = 0;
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
    const auto bytes = state.offeredNow.find(type);
    if (bytes != state.offeredNow.end()) {
      writeAll(owned.get(), bytes->second, Clock::now() + desk::kClipboardWriteWait);
    }
    ++state.servedCount;
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto& state = *static_cast<State*>(data);
    if (source == state.source) {
      state.source = nullptr;
      state.changed = true;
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

  // A compositor that does not answer in time leaves this connection out of
  // step: it is dropped like a broken one.
  bool roundTrip() {
    return !broken && (wl::roundTripWithin(display) == wl::Answer::answered || fail());
  }

  // ---- the route the paste sequence takes ----

  bool catchUp() override { return roundTrip(); }

  [[nodiscard]] Holder holder() const override {
    if (source != nullptr) return Holder::us;
    return selection != nullptr ? Holder::user : Holder::nobody;
  }

  [[nodiscard]] const Contents& offered() const override { return offeredNow; }
  [[nodiscard]] size_t served() const override { return servedCount; }
  [[nodiscard]] bool changedSinceOffer() const override { return changed; }

  void serveFor(Clock::time_point until, milliseconds quiet) override {
    Clock::time_point deadline = until;
    size_t seen = servedCount;
    while (!broken) {
      if (servedCount != seen) {
        seen = servedCount;
        deadline = std::min(until, Clock::now() + quiet);
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      dispatchOnce(static_cast<int>(left));
    }
  }

  // Every type of another client's selection, read in full (bounded).
  Contents readUsers() override {
    const auto found = offers.find(selection);
    if (found == offers.end() || source != nullptr) return {};
    return readEveryType(found->second->types, [&](const std::string& type) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return -1;
      const UniqueFd writeEnd(ends[1]);
      zwlr_data_control_offer_v1_receive(selection, type.c_str(), writeEnd.get());
      if (wl_display_flush(display) < 0) {
        close(ends[0]);
        return -1;
      }
      return ends[0];
    });
  }

  // Makes `contents` the selection (none: the selection is emptied).
  bool offer(const Contents& contents, std::string& error) override {
    zwlr_data_control_source_v1* previous = source;
    source = nullptr;
    if (!contents.empty()) {
      source = zwlr_data_control_manager_v1_create_data_source(manager);
      static const zwlr_data_control_source_v1_listener kSource = {State::send, State::cancelled};
      zwlr_data_control_source_v1_add_listener(source, &kSource, this);
      for (const auto& [type, bytes] : contents) zwlr_data_control_source_v1_offer(source, type.c_str());
    }
    offeredNow = contents;
    zwlr_data_control_device_v1_set_selection(device, source);
    // Replaced by us: its cancellation is not the user's.
    if (previous != nullptr) zwlr_data_control_source_v1_destroy(previous);
    changed = false;
    if (roundTrip()) return true;
    error = "the clipboard's connection to the compositor was lost";
    return false;
  }

  void offerNothing() override {
    std::string ignored;
    offer({}, ignored);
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
  if (wl::roundTripWithin(state->display) != wl::Answer::answered || state->manager == nullptr ||
      state->seat == nullptr) {
    error = "the compositor offers no clipboard control (zwlr_data_control_manager_v1)";
    return nullptr;
  }
  state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
  static const zwlr_data_control_device_v1_listener kDevice = {
      State::dataOffer, State::selectionChanged, State::finished, State::primarySelection};
  zwlr_data_control_device_v1_add_listener(state->device, &kDevice, state.get());
  // The selection as it is now.
  if (wl::roundTripWithin(state->display) != wl::Answer::answered) {
    error = "the compositor closed the clipboard's connection or does not answer";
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
                                 std::string& error, const std::function<bool()>& applicationsBehind) {
  State& state = *state_;
  bool pasted = false;
  std::unique_lock lock(state.mutex);
  bool finished = false;
  state.job = [&] {
    pasted = pasteThrough(state, text, pressPaste, error, applicationsBehind);
    finished = true;
  };
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(state.wake.get(), &one, sizeof one);
  state.done.wait(lock, [&] { return finished; });
  return pasted;
}

}  // namespace desk::kde
