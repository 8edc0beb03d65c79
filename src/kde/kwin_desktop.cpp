// The lock: one mutex per desktop guards the Wayland connection and what it
// learnt (outputs, keymap). Listeners run inside calls made under it.
#include "kde/kwin_desktop.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "desktop/client_backlog.h"
#include "desktop/keysyms.h"
#include "desktop/typing_plan.h"
#include "kde/data_control_clipboard.h"
#include "kde/layout_index.h"
#include "protocols/fake-input-client.h"
#include "protocols/xdg-output-unstable-v1-client.h"
#include "wlclient/round_trip.h"

namespace desk::kde {
namespace {

template <auto destroy>
struct Deleter {
  template <typename T>
  void operator()(T* object) const {
    destroy(object);
  }
};
template <typename T, auto destroy>
using Owned = std::unique_ptr<T, Deleter<destroy>>;

// fake input has no request of its own to end it: it goes with the connection.
void keepFakeInput(org_kde_kwin_fake_input* input) { wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input)); }

constexpr std::pair<desk::Modifiers, uint32_t> kModifierKeys[] = {
    {desk::kShift, KEY_LEFTSHIFT}, {desk::kControl, KEY_LEFTCTRL}, {desk::kAlt, KEY_LEFTALT},
    {desk::kMeta, KEY_LEFTMETA}};

// A wheel notch as libinput and KWin count it.
constexpr double kWheelNotch = 15.0;

// Where a keysym sits on the layout's first group: its key, and whether
// Shift must be held.
struct KeyPlace {
  uint32_t evdevCode = 0;
  bool shifted = false;
};

struct Output {
  uint32_t name = 0;
  Owned<wl_output, wl_output_destroy> output;
  Owned<zxdg_output_v1, zxdg_output_v1_destroy> xdg;
  desk::Rect area;
};

struct Connection {
  Owned<wl_display, wl_display_disconnect> display;
  Owned<wl_registry, wl_registry_destroy> registry;
  Owned<org_kde_kwin_fake_input, keepFakeInput> input;
  Owned<wl_seat, wl_seat_destroy> seat;
  Owned<wl_keyboard, wl_keyboard_destroy> keyboard;
  Owned<zxdg_output_manager_v1, zxdg_output_manager_v1_destroy> xdgOutputManager;
  std::vector<std::unique_ptr<Output>> outputs;
  // Globals that only KWin offers: the compositor is KWin.
  bool kwin = false;
  uint32_t inputVersion = 0;
  // Each layout's keys, by its group in the keymap.
  std::vector<std::unordered_map<uint32_t, KeyPlace>> keys;
};

// The keysyms of one layout (group) without modifiers or with Shift alone,
// each at its lowest key.
std::unordered_map<uint32_t, KeyPlace> keyPlaces(xkb_keymap* keymap, xkb_layout_index_t group) {
  std::unordered_map<uint32_t, KeyPlace> places;
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t shiftMask = shift == XKB_MOD_INVALID ? 0 : 1u << shift;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last && code >= 8; ++code) {
    // A key with fewer groups than the keymap wraps around them.
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, code);
    if (groups == 0) continue;
    const xkb_layout_index_t own = group % groups;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, own);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      xkb_mod_mask_t masks[8];
      const size_t count = xkb_keymap_key_get_mods_for_level(keymap, code, own, level, masks, 8);
      bool plain = false;
      bool shifted = false;
      for (size_t i = 0; i < count; ++i) {
        plain = plain || masks[i] == 0;
        shifted = shifted || masks[i] == shiftMask;
      }
      if (!plain && !shifted) continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, code, own, level, &syms) != 1) continue;
      const KeyPlace place{code - 8, !plain};
      places.try_emplace(syms[0], place);
      // A text's characters come as Unicode keysyms; the keymap's letters
      // often have older names (Cyrillic_zhe for ж).
      if (const Keysym unicode = keysymOfCodePoint(xkb_keysym_to_utf32(syms[0])); unicode != 0) {
        places.try_emplace(unicode, place);
      }
    }
  }
  return places;
}

void keymapArrived(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& connection = *static_cast<Connection*>(data);
  void* mapped = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
                     ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                     : MAP_FAILED;
  close(fd);
  if (mapped == MAP_FAILED) return;
  const Owned<xkb_context, xkb_context_unref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  const Owned<xkb_keymap, xkb_keymap_unref> keymap(
      context ? xkb_keymap_new_from_buffer(context.get(), static_cast<const char*>(mapped),
                                           strnlen(static_cast<const char*>(mapped), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
              : nullptr);
  munmap(mapped, size);
  if (!keymap) return;
  connection.keys.clear();
  for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts(keymap.get()); ++group) {
    connection.keys.push_back(keyPlaces(keymap.get(), group));
  }
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {keymapArrived, keyboardEnter, keyboardLeave,
                                                keyboardKey, keyboardModifiers, keyboardRepeat};

void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& connection = *static_cast<Connection*>(data);
  if (connection.keyboard || (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return;
  connection.keyboard.reset(wl_seat_get_keyboard(seat));
  wl_keyboard_add_listener(connection.keyboard.get(), &kKeyboardListener, &connection);
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto& area = static_cast<Output*>(data)->area;
  area.x = x;
  area.y = y;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto& area = static_cast<Output*>(data)->area;
  area.w = w;
  area.h = h;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void*, zxdg_output_v1*, const char*) {}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName,
                                                    xdgDescription};

void watchLogical(Connection& connection, Output& output) {
  if (output.xdg || !connection.xdgOutputManager) return;
  output.xdg.reset(zxdg_output_manager_v1_get_xdg_output(connection.xdgOutputManager.get(),
                                                         output.output.get()));
  zxdg_output_v1_add_listener(output.xdg.get(), &kXdgOutputListener, &output);
}

template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t offered,
        uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& connection = *static_cast<Connection*>(data);
  const std::string_view is(interface);
  if (is.starts_with("org_kde_kwin_") || is.starts_with("org_kde_plasma_")) connection.kwin = true;
  if (is == org_kde_kwin_fake_input_interface.name && !connection.input) {
    connection.input.reset(
        bind<org_kde_kwin_fake_input>(registry, name, org_kde_kwin_fake_input_interface, version, 4));
    connection.inputVersion = std::min(version, 4U);
  } else if (is == wl_seat_interface.name && !connection.seat) {
    connection.seat.reset(bind<wl_seat>(registry, name, wl_seat_interface, version, 5));
    wl_seat_add_listener(connection.seat.get(), &kSeatListener, &connection);
  } else if (is == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->output.reset(bind<wl_output>(registry, name, wl_output_interface, version, 2));
    watchLogical(connection, *output);
    connection.outputs.push_back(std::move(output));
  } else if (is == zxdg_output_manager_v1_interface.name && !connection.xdgOutputManager) {
    connection.xdgOutputManager.reset(bind<zxdg_output_manager_v1>(
        registry, name, zxdg_output_manager_v1_interface, version, 2));
    for (auto& output : connection.outputs) watchLogical(connection, *output);
  }
}
void globalRemove(void* data, wl_registry*, uint32_t name) {
  std::erase_if(static_cast<Connection*>(data)->outputs,
                [name](const std::unique_ptr<Output>& output) { return output->name == name; });
}
const wl_registry_listener kRegistryListener = {global, globalRemove};

// Connects and learns the globals, the outputs' logical areas and the keymap.
std::unique_ptr<Connection> connect(std::string& error,
                                    std::chrono::milliseconds limit = wl::kLongestRoundTrip) {
  auto connection = std::make_unique<Connection>();
  connection->display.reset(wl_display_connect(nullptr));
  if (!connection->display) {
    error = "cannot connect to the compositor";
    return nullptr;
  }
  connection->registry.reset(wl_display_get_registry(connection->display.get()));
  wl_registry_add_listener(connection->registry.get(), &kRegistryListener, connection.get());
  // The globals, then the seat's capabilities and the outputs, then the keymap.
  for (int round = 0; round < 3; ++round) {
    switch (wl::roundTripWithin(connection->display.get(), limit)) {
      case wl::Answer::answered:
        continue;
      case wl::Answer::unanswered:
        error = "the compositor does not answer";
        return nullptr;
      case wl::Answer::broken:
        error = "the compositor closed the connection";
        return nullptr;
    }
  }
  return connection;
}

class FakeInputDesktop final : public KWinDesktop {
 public:
  explicit FakeInputDesktop(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)), clients_(waylandSocketPath(displayName())) {
    authenticate();
  }

  ~FakeInputDesktop() override { finish(); }

  void finish() override {
    std::vector<std::function<void()>> steps;
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
      steps.swap(atFinish_);
      if (connection_) {
        for (const uint32_t code : std::set<uint32_t>(heldKeys_)) send(code, false);
        for (const uint32_t button : std::set<uint32_t>(heldButtons_)) {
          org_kde_kwin_fake_input_button(input(), button, WL_POINTER_BUTTON_STATE_RELEASED);
        }
        // Bounded: KWin stopped gets the releases if it reads again soon.
        if (unanswered_) unanswered_->await(wl::RoundTrip::Clock::now() + wl::kLongestRoundTrip);
        settle();
        unanswered_.reset();
        connection_.reset();
      }
    }
    for (const auto& step : steps) step();
  }

  void alsoAtFinish(std::function<void()> step) override {
    const std::lock_guard lock(mutex_);
    atFinish_.push_back(std::move(step));
  }

  void choosePasteKeysWith(std::function<desk::PasteKeys()> choose) override {
    const std::lock_guard lock(mutex_);
    choosePasteKeys_ = std::move(choose);
  }

  void warpPointer(desk::Point to) override {
    const std::lock_guard lock(mutex_);
    if (!reachable()) return;
    const desk::Rect screen = screenArea();
    if (screen.w <= 0 || screen.h <= 0) return;
    to.x = std::clamp(to.x, screen.x, screen.x + screen.w - 1);
    to.y = std::clamp(to.y, screen.y, screen.y + screen.h - 1);
    org_kde_kwin_fake_input_pointer_motion_absolute(input(), wl_fixed_from_int(to.x),
                                                    wl_fixed_from_int(to.y));
    if (settle()) pointer_ = to;
  }

  void setButton(desk::Button button, bool down) override {
    const std::lock_guard lock(mutex_);
    if (!reachable()) return;
    const uint32_t code = button == desk::Button::right    ? BTN_RIGHT
                          : button == desk::Button::center ? BTN_MIDDLE
                                                           : BTN_LEFT;
    org_kde_kwin_fake_input_button(
        input(), code, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    if (down) heldButtons_.insert(code);
    else heldButtons_.erase(code);
    settle();
  }

  void turnWheel(desk::Wheel direction, uint32_t clicks) override {
    const std::lock_guard lock(mutex_);
    if (!reachable()) return;
    const double notch = direction == desk::Wheel::down ? kWheelNotch : -kWheelNotch;
    for (uint32_t i = 0; i < clicks && connection_; ++i) {
      org_kde_kwin_fake_input_axis(input(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                   wl_fixed_from_double(notch));
      if (i % 256 == 255 && !settle()) return;
    }
    settle();
  }

  void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) override {
    const std::lock_guard lock(mutex_);
    if (!reachable()) return;
    group_ = layouts_.current();
    // A release goes to the key its press went to, whatever the layout now.
    const auto pressed = pressedAt_.find(keysym);
    std::optional<KeyPlace> place = placeOf(keysym);
    if (!down && pressed != pressedAt_.end()) place = KeyPlace{pressed->second, false};
    if (!place) return;
    if (down) {
      for (const auto& [bit, code] : kModifierKeys) {
        if ((modifiers & bit) != 0) send(code, true);
      }
      send(place->evdevCode, true);
      pressedAt_[keysym] = place->evdevCode;
    } else {
      if (pressed != pressedAt_.end()) pressedAt_.erase(pressed);
      send(place->evdevCode, false);
      for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
        if ((modifiers & it->first) != 0) send(it->second, false);
      }
    }
    settle();
  }

  // Characters the layout has keys for go as key events, Shift held for those
  // on its second level; the others through the clipboard, in as few pastes
  // as keep the text in order.
  void type(std::span<const desk::TypedCharacter> text, double pauseMs) override {
    std::vector<desk::TypingStep> steps;
    std::function<desk::PasteKeys()> choosePasteKeys;
    {
      const std::lock_guard lock(mutex_);
      group_ = layouts_.current();
      if (!reachable()) return;
      steps = desk::planTyping(text, [&](desk::Keysym k) { return placeOf(k).has_value(); });
      choosePasteKeys = choosePasteKeys_;
    }
    // Asked outside the lock: the answer comes from KWin's script.
    const bool pastes = std::any_of(steps.begin(), steps.end(),
                                    [](const desk::TypingStep& step) { return !step.pasted.empty(); });
    const desk::PasteKeys keys = pastes && choosePasteKeys ? choosePasteKeys() : desk::PasteKeys::controlV;
    for (const desk::TypingStep& step : steps) {
      if (!typeStep(text, step, keys)) return;
      if (pauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pauseMs));
      }
    }
  }

  desk::Point pointerPosition() override {
    const std::lock_guard lock(mutex_);
    return pointer_;
  }

  desk::Size screenSize() override {
    const std::lock_guard lock(mutex_);
    // The round trip learns of outputs come and gone, and of KWin gone.
    if (!reachable() || !roundTrip()) return {};
    const desk::Rect screen = screenArea();
    return {screen.x + screen.w, screen.y + screen.h};
  }

 private:
  static std::string displayName() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr ? name : "wayland-0";
  }

  org_kde_kwin_fake_input* input() { return connection_->input.get(); }

  void authenticate() {
    org_kde_kwin_fake_input_authenticate(input(), "deskhand",
                                         "automation requested by the program that started it");
    settle();
  }

  // Connected, anew after KWin went away (it restarted, say); a request
  // while it is gone is answered as without a display.
  bool reachable() {
    if (!answering()) return false;
    if (connection_) return true;
    if (finished_) return false;
    std::string error;
    std::unique_ptr<Connection> fresh = connect(error);
    if (fresh && (!fresh->input || fresh->inputVersion < 4)) error = "KWin offers no fake input";
    if (!error.empty()) {
      logOnce("KDE: KWin cannot be reached: " + error);
      return false;
    }
    connection_ = std::move(fresh);
    heldKeys_.clear();
    pressedAt_.clear();
    heldButtons_.clear();
    authenticate();
    if (!connection_) return false;
    lastFailure_.clear();
    logLine("desktop: KDE: connected to KWin again");
    return true;
  }

  // On the layout KWin types with at the time of the action's start.
  std::optional<KeyPlace> placeOf(desk::Keysym keysym) {
    const auto& groups = connection_->keys;
    if (groups.empty()) return std::nullopt;
    const auto& keys = groups[group_ < groups.size() ? group_ : 0];
    const auto found = keys.find(keysym);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }

  // One step of a text; false once KWin is gone. The lock is taken per key,
  // so that other requests go on meanwhile.
  bool typeStep(std::span<const desk::TypedCharacter> text, const desk::TypingStep& step,
                desk::PasteKeys keys) {
    if (!step.pasted.empty()) {
      const std::lock_guard lock(mutex_);
      if (!reachable()) return false;
      // A run nobody pasted is logged; the rest of the text still goes.
      pasteText(step.pasted, keys);
      return connection_ != nullptr;
    }
    for (size_t i = step.begin; i < step.end; ++i) {
      const std::lock_guard lock(mutex_);
      if (!reachable()) return false;
      if (text[i].keysym == 0) continue;
      // Planned on this layout: a key missing now is a KWin that came back.
      const std::optional<KeyPlace> place = placeOf(text[i].keysym);
      if (place && !typeOnKey(*place)) return false;
    }
    return true;
  }

  bool typeOnKey(const KeyPlace& place) {
    const bool shift = place.shifted && !heldKeys_.contains(KEY_LEFTSHIFT);
    if (shift) send(KEY_LEFTSHIFT, true);
    send(place.evdevCode, true);
    send(place.evdevCode, false);
    if (shift) send(KEY_LEFTSHIFT, false);
    return settle();
  }

  void pasteText(const std::string& run, desk::PasteKeys keys) {
    if (run.empty()) return;
    std::string error;
    if (!clipboard_) clipboard_ = DataControlClipboard::open(error);
    if (!clipboard_) {
      logOnce("KDE: characters the layout lacks cannot be pasted: " + error);
      return;
    }
    // Control(+Shift)+V by key codes, which every layout has.
    const bool pasted = clipboard_->paste(run, [this, keys] {
      const bool shift = keys == desk::PasteKeys::controlShiftV;
      send(KEY_LEFTCTRL, true);
      if (shift) send(KEY_LEFTSHIFT, true);
      send(KEY_V, true);
      send(KEY_V, false);
      if (shift) send(KEY_LEFTSHIFT, false);
      send(KEY_LEFTCTRL, false);
      return settle();
    }, error, [this] { return clients_.clientStillReading(); });
    if (!pasted) logOnce("KDE: " + error);
    // KWin restarted: the next run needs a clipboard on the new KWin.
    if (clipboard_->lost()) clipboard_.reset();
  }

  void send(uint32_t code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(
        input(), code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (down) heldKeys_.insert(code);
    else heldKeys_.erase(code);
  }

  // The union of the outputs' logical areas, from the origin.
  desk::Rect screenArea() const {
    desk::Rect all;
    for (const auto& output : connection_->outputs) {
      const desk::Rect& a = output->area;
      all.w = std::max(all.w, a.x + a.w);
      all.h = std::max(all.h, a.y + a.h);
    }
    return all;
  }

  // Until KWin has read what was sent (it acts on each request as it reads
  // it), taking in what it announced; a slow client of KWin's is waited for.
  // False, and the connection dropped, once KWin is gone.
  bool settle() {
    if (!roundTrip()) return false;
    clients_.after(1);
    return true;
  }

  // Bounded in time: a KWin that does not answer within it gets nothing new
  // until it has answered that round trip.
  bool roundTrip() {
    if (unanswered_) return false;
    auto trip = std::make_unique<wl::RoundTrip>(connection_->display.get());
    switch (trip->await(wl::RoundTrip::Clock::now() + wl::kLongestRoundTrip)) {
      case wl::Answer::answered:
        return true;
      case wl::Answer::unanswered:
        unanswered_ = std::move(trip);
        logLine("desktop: KDE: KWin has not answered for " +
                std::to_string(wl::kLongestRoundTrip.count()) +
                " ms; requests do nothing until it does");
        return false;
      case wl::Answer::broken:
        break;
    }
    trip.reset();  // before the connection it belongs to
    loseConnection();
    return false;
  }

  void loseConnection() {
    logOnce("KDE: the connection to KWin was lost");
    unanswered_.reset();
    connection_.reset();
  }

  // A KWin that has not answered the last round trip is asked nothing new.
  bool answering() {
    if (!connection_ || !unanswered_) return true;
    switch (unanswered_->await(wl::RoundTrip::Clock::now() + wl::kGraceWhileSilent)) {
      case wl::Answer::unanswered:
        return false;
      case wl::Answer::answered:
        unanswered_.reset();
        logLine("desktop: KDE: KWin answers again");
        return true;
      case wl::Answer::broken:
        loseConnection();
        return true;
    }
    return true;
  }

  void logOnce(const std::string& failure) {
    if (failure == lastFailure_) return;
    lastFailure_ = failure;
    logLine("desktop: " + failure);
  }

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  // The round trip KWin has not answered yet; goes before the connection.
  std::unique_ptr<wl::RoundTrip> unanswered_;
  // Made on the first text that needs it, on a connection of its own.
  std::unique_ptr<DataControlClipboard> clipboard_;
  std::function<desk::PasteKeys()> choosePasteKeys_;
  SlowClientWait clients_;
  desk::Point pointer_;
  std::set<uint32_t> heldKeys_;
  std::set<uint32_t> heldButtons_;
  std::string lastFailure_;
  bool finished_ = false;
  LayoutIndex layouts_;
  uint32_t group_ = 0;
  std::unordered_map<desk::Keysym, uint32_t> pressedAt_;
  std::vector<std::function<void()>> atFinish_;
};

}  // namespace

std::unique_ptr<KWinDesktop> openKWinDesktop(std::string& reason, bool& unauthorised) {
  unauthorised = false;
  std::unique_ptr<Connection> connection = connect(reason, wl::kLongestFirstRoundTrip);
  if (!connection) return nullptr;
  if (!connection->input) {
    unauthorised = connection->kwin;
    reason = connection->kwin ? "KWin offers org_kde_kwin_fake_input only to programs a desktop "
                                "file authorises"
                              : "the compositor is not KWin";
    return nullptr;
  }
  if (connection->inputVersion < 4) {
    reason = "KWin's fake input is version " + std::to_string(connection->inputVersion) +
             ", without keys (Plasma 5.24 or later has them)";
    return nullptr;
  }
  reason = "KWin's fake input, " + std::to_string(connection->outputs.size()) + " output(s)";
  return std::make_unique<FakeInputDesktop>(std::move(connection));
}

}  // namespace desk::kde
