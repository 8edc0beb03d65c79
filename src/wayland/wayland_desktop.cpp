// Input through the wlroots virtual pointer and the virtual keyboard
// protocols, the screen from the outputs' logical geometry, windows from
// sway's IPC. One lock serialises every use of the Wayland connection.
#include "wayland/wayland_desktop.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/microsleep.h"
#include "base/unique_fd.h"
#include "desktop/client_backlog.h"
#include "protocols/virtual-keyboard-unstable-v1-client.h"
#include "protocols/wlr-layer-shell-unstable-v1-client.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client.h"
#include "protocols/xdg-output-unstable-v1-client.h"
#include "wayland/sway_ipc.h"
#include "wayland/watcher.h"
#include "wayland/xkb_map.h"
#include "wlclient/keymap_file.h"
#include "wlclient/round_trip.h"

namespace desk::wl {
namespace {

// ---- owners of the protocol objects ----
struct DisplayDeleter {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDeleter {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct SeatDeleter {
  void operator()(wl_seat* seat) const { wl_seat_destroy(seat); }
};
struct OutputDeleter {
  void operator()(wl_output* output) const { wl_output_destroy(output); }
};
struct XdgOutputDeleter {
  void operator()(zxdg_output_v1* output) const { zxdg_output_v1_destroy(output); }
};
struct XdgOutputManagerDeleter {
  void operator()(zxdg_output_manager_v1* manager) const { zxdg_output_manager_v1_destroy(manager); }
};
struct PointerManagerDeleter {
  void operator()(zwlr_virtual_pointer_manager_v1* manager) const {
    zwlr_virtual_pointer_manager_v1_destroy(manager);
  }
};
struct KeyboardManagerDeleter {
  // The protocol has no destructor request; only our proxy goes.
  void operator()(zwp_virtual_keyboard_manager_v1* manager) const {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
  }
};
struct VirtualPointerDeleter {
  void operator()(zwlr_virtual_pointer_v1* pointer) const { zwlr_virtual_pointer_v1_destroy(pointer); }
};
struct VirtualKeyboardDeleter {
  void operator()(zwp_virtual_keyboard_v1* keyboard) const { zwp_virtual_keyboard_v1_destroy(keyboard); }
};
struct CompositorDeleter {
  void operator()(wl_compositor* compositor) const { wl_compositor_destroy(compositor); }
};
struct ShmDeleter {
  void operator()(wl_shm* shm) const { wl_shm_destroy(shm); }
};
struct LayerShellDeleter {
  void operator()(zwlr_layer_shell_v1* shell) const { zwlr_layer_shell_v1_destroy(shell); }
};
struct PointerDeleter {
  void operator()(wl_pointer* pointer) const { wl_pointer_destroy(pointer); }
};
struct SurfaceDeleter {
  void operator()(wl_surface* surface) const { wl_surface_destroy(surface); }
};
struct LayerSurfaceDeleter {
  void operator()(zwlr_layer_surface_v1* surface) const { zwlr_layer_surface_v1_destroy(surface); }
};
struct BufferDeleter {
  void operator()(wl_buffer* buffer) const { wl_buffer_destroy(buffer); }
};

struct Output {
  uint32_t name = 0;
  std::unique_ptr<wl_output, OutputDeleter> output;
  std::unique_ptr<zxdg_output_v1, XdgOutputDeleter> xdg;
  // Logical geometry from xdg-output; the core events are the fallback.
  bool logical = false;
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t coreX = 0, coreY = 0, modeW = 0, modeH = 0, scale = 1;
};

struct Session {
  std::unique_ptr<wl_display, DisplayDeleter> display;
  std::unique_ptr<wl_registry, RegistryDeleter> registry;
  std::unique_ptr<wl_seat, SeatDeleter> seat;
  std::unique_ptr<zxdg_output_manager_v1, XdgOutputManagerDeleter> xdgOutputManager;
  std::unique_ptr<zwlr_virtual_pointer_manager_v1, PointerManagerDeleter> pointerManager;
  std::unique_ptr<zwp_virtual_keyboard_manager_v1, KeyboardManagerDeleter> keyboardManager;
  // For finding the pointer: a short-lived overlay learns where it enters.
  std::unique_ptr<wl_compositor, CompositorDeleter> compositor;
  std::unique_ptr<wl_shm, ShmDeleter> shm;
  std::unique_ptr<zwlr_layer_shell_v1, LayerShellDeleter> layerShell;
  std::unique_ptr<wl_pointer, PointerDeleter> seatPointer;
  wl_surface* enteredSurface = nullptr;
  double enteredX = 0, enteredY = 0;
  // Listeners hold the addresses of the outputs, so each lives on the heap.
  std::vector<std::unique_ptr<Output>> outputs;
  std::unique_ptr<zwlr_virtual_pointer_v1, VirtualPointerDeleter> pointer;
  std::unique_ptr<zwp_virtual_keyboard_v1, VirtualKeyboardDeleter> keyboard;
};

// ---- output geometry ----
void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto& output = *static_cast<Output*>(data);
  output.x = x;
  output.y = y;
  output.logical = true;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto& output = *static_cast<Output*>(data);
  output.w = w;
  output.h = h;
  output.logical = true;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void*, zxdg_output_v1*, const char*) {}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName,
                                                    xdgDescription};

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t) {
  auto& output = *static_cast<Output*>(data);
  output.coreX = x;
  output.coreY = y;
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  auto& output = *static_cast<Output*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    output.modeW = w;
    output.modeH = h;
  }
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, int32_t scale) {
  static_cast<Output*>(data)->scale = std::max(scale, 1);
}
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone, outputScale,
                                            nullptr, nullptr};

void watchLogical(Session& session, Output& output) {
  if (output.xdg || !session.xdgOutputManager) return;
  output.xdg.reset(
      zxdg_output_manager_v1_get_xdg_output(session.xdgOutputManager.get(), output.output.get()));
  zxdg_output_v1_add_listener(output.xdg.get(), &kXdgOutputListener, &output);
}

// ---- the seat's pointer, for the overlay that finds it ----
void pointerEnter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  auto& session = *static_cast<Session*>(data);
  session.enteredSurface = surface;
  session.enteredX = wl_fixed_to_double(x);
  session.enteredY = wl_fixed_to_double(y);
}
void pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface*) {
  static_cast<Session*>(data)->enteredSurface = nullptr;
}
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
const wl_pointer_listener kPointerListener = {pointerEnter, pointerLeave, pointerMotion,
                                              pointerButton, pointerAxis, nullptr,
                                              nullptr, nullptr, nullptr, nullptr};

void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& session = *static_cast<Session*>(data);
  const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
  if (pointer && !session.seatPointer) {
    session.seatPointer.reset(wl_seat_get_pointer(seat));
    wl_pointer_add_listener(session.seatPointer.get(), &kPointerListener, &session);
  } else if (!pointer) {
    session.seatPointer.reset();
    session.enteredSurface = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

// ---- globals ----
template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t offered,
        uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& session = *static_cast<Session*>(data);
  const std::string_view is(interface);
  if (is == wl_seat_interface.name && !session.seat) {
    session.seat.reset(bind<wl_seat>(registry, name, wl_seat_interface, version, 1));
    wl_seat_add_listener(session.seat.get(), &kSeatListener, &session);
  } else if (is == wl_compositor_interface.name && !session.compositor) {
    session.compositor.reset(bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4));
  } else if (is == wl_shm_interface.name && !session.shm) {
    session.shm.reset(bind<wl_shm>(registry, name, wl_shm_interface, version, 1));
  } else if (is == zwlr_layer_shell_v1_interface.name && !session.layerShell) {
    session.layerShell.reset(
        bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface, version, 2));
  } else if (is == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->output.reset(bind<wl_output>(registry, name, wl_output_interface, version, 2));
    wl_output_add_listener(output->output.get(), &kOutputListener, output.get());
    watchLogical(session, *output);
    session.outputs.push_back(std::move(output));
  } else if (is == zxdg_output_manager_v1_interface.name && !session.xdgOutputManager) {
    session.xdgOutputManager.reset(bind<zxdg_output_manager_v1>(
        registry, name, zxdg_output_manager_v1_interface, version, 2));
    for (auto& output : session.outputs) watchLogical(session, *output);
  } else if (is == zwlr_virtual_pointer_manager_v1_interface.name && !session.pointerManager) {
    session.pointerManager.reset(bind<zwlr_virtual_pointer_manager_v1>(
        registry, name, zwlr_virtual_pointer_manager_v1_interface, version, 2));
  } else if (is == zwp_virtual_keyboard_manager_v1_interface.name && !session.keyboardManager) {
    session.keyboardManager.reset(bind<zwp_virtual_keyboard_manager_v1>(
        registry, name, zwp_virtual_keyboard_manager_v1_interface, version, 1));
  }
}
void globalRemove(void* data, wl_registry*, uint32_t name) {
  auto& outputs = static_cast<Session*>(data)->outputs;
  std::erase_if(outputs, [name](const std::unique_ptr<Output>& output) { return output->name == name; });
}
const wl_registry_listener kRegistryListener = {global, globalRemove};

// One output's overlay while the pointer is looked for.
struct Probe {
  const Output* output = nullptr;
  std::unique_ptr<wl_surface, SurfaceDeleter> surface;
  std::unique_ptr<zwlr_layer_surface_v1, LayerSurfaceDeleter> layer;
  std::unique_ptr<wl_buffer, BufferDeleter> buffer;
  uint32_t serial = 0, w = 0, h = 0;
  bool configured = false, closed = false;
};
void probeConfigure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t w, uint32_t h) {
  auto& probe = *static_cast<Probe*>(data);
  probe.serial = serial;
  probe.w = w;
  probe.h = h;
  probe.configured = true;
}
void probeClosed(void* data, zwlr_layer_surface_v1*) { static_cast<Probe*>(data)->closed = true; }
const zwlr_layer_surface_v1_listener kProbeListener = {probeConfigure, probeClosed};

// A fully transparent buffer; the pages are never written, so they cost
// nothing until the compositor reads them.
wl_buffer* transparentBuffer(wl_shm* shm, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return nullptr;
  const UniqueFd fd(memfd_create("deskhand-probe", MFD_CLOEXEC));
  if (!fd.valid()) return nullptr;
  const size_t size = static_cast<size_t>(w) * h * 4;
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(w),
                                                static_cast<int32_t>(h),
                                                static_cast<int32_t>(w * 4), WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  return buffer;
}

uint32_t nowMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

struct Box {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// An output's place in the layout, in logical pixels.
Box boxOf(const Output& output) {
  if (output.logical) return {output.x, output.y, output.w, output.h};
  return {output.coreX, output.coreY, output.modeW / output.scale, output.modeH / output.scale};
}

Box layoutBox(const Session& session) {
  bool any = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  for (const auto& output : session.outputs) {
    const auto [x, y, w, h] = boxOf(*output);
    if (w <= 0 || h <= 0) continue;
    if (!any) {
      left = x, top = y, right = x + w, bottom = y + h;
      any = true;
    } else {
      left = std::min(left, x), top = std::min(top, y);
      right = std::max(right, x + w), bottom = std::max(bottom, y + h);
    }
  }
  return any ? Box{left, top, right - left, bottom - top} : Box{};
}

// The X core modifier bits deskhand speaks, the key that holds each, and the
// map's name for it.
struct ModifierKey {
  desk::Modifiers bit;
  uint32_t evdevCode;
  const char* xkbName;
};
constexpr std::array<ModifierKey, 4> kModifierKeys = {{
    {desk::kShift, KEY_LEFTSHIFT, XKB_MOD_NAME_SHIFT},
    {desk::kControl, KEY_LEFTCTRL, XKB_MOD_NAME_CTRL},
    {desk::kAlt, KEY_LEFTALT, XKB_MOD_NAME_ALT},
    {desk::kMeta, KEY_LEFTMETA, XKB_MOD_NAME_LOGO},
}};

// The modifier a modifier keysym holds while pressed, as an X core bit.
desk::Modifiers modifierOfKeysym(desk::Keysym keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: return desk::kShift;
    case XKB_KEY_Control_L: case XKB_KEY_Control_R: return desk::kControl;
    case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: case XKB_KEY_Meta_L: case XKB_KEY_Meta_R: return desk::kAlt;
    case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_Hyper_L: case XKB_KEY_Hyper_R:
      return desk::kMeta;
    default: return 0;
  }
}

// Where the clients' backlog cannot be read, key events go out no faster than
// one every `kInterval` beyond a burst, a pace most native text fields keep up
// with (see ClientBacklog for what happens to one that does not). Xwayland
// reads as fast as it can, so X clients are not held back by this pace.
class EventPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kInterval{300};
  static constexpr int kBurst = 1024;

  // Waits, when needed, until the next event may go.
  void take() {
    const Clock::time_point now = Clock::now();
    next_ = std::max(next_, now - kBurst * kInterval) + kInterval;
    if (next_ > now) std::this_thread::sleep_until(next_);
  }

 private:
  Clock::time_point next_{};
};

uint32_t linuxButton(desk::Button button) {
  switch (button) {
    case desk::Button::left: return BTN_LEFT;
    case desk::Button::center: return BTN_MIDDLE;
    case desk::Button::right: return BTN_RIGHT;
  }
  return BTN_LEFT;
}

// The most characters one text types before another request may have a turn.
constexpr size_t kStretch = 64;

class VirtualDevices final : public WaylandDesktop {
 public:
  VirtualDevices(std::string displayName, KeyboardMap map)
      : displayName_(std::move(displayName)),
        map_(std::move(map)),
        clients_(waylandSocketPath(displayName_)),
        pacedByClock_(!ClientBacklog(waylandSocketPath(displayName_)).available()) {}
  ~VirtualDevices() override { finish(); }

  // Connects and sets up the devices; the reason on failure.
  std::optional<std::string> start() {
    const std::lock_guard lock(mutex_);
    return connect(wl::kLongestFirstRoundTrip);
  }

  // Lets go of every key and button held and removes the virtual devices;
  // later calls do nothing.
  void finish() override {
    const std::lock_guard lock(mutex_);
    if (session_) {
      releaseHeld();
      session_->keyboard.reset();
      session_->pointer.reset();
      // Bounded: a compositor that does not read gets the releases if it
      // reads again before the connection goes.
      roundTrip();
      // Nothing is held now: the watcher ends without a word.
      watcher_.reset();
      unanswered_.reset();
      session_.reset();
    }
    released_ = true;
  }

  void warpPointer(desk::Point to) override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return;
    // The layout as of the last round trip: output changes arrive with every one.
    const Box box = layoutBox(*session_);
    if (box.w <= 0 || box.h <= 0) return;
    const int32_t x = std::clamp(to.x, 0, box.w - 1);
    const int32_t y = std::clamp(to.y, 0, box.h - 1);
    zwlr_virtual_pointer_v1_motion_absolute(session_->pointer.get(), nowMs(), static_cast<uint32_t>(x),
                                            static_cast<uint32_t>(y), static_cast<uint32_t>(box.w),
                                            static_cast<uint32_t>(box.h));
    zwlr_virtual_pointer_v1_frame(session_->pointer.get());
    if (!settle()) return;
    lastPosition_ = {x, y};
    keepPaceWithClients(1);
  }

  desk::Point pointerPosition() override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return {};
    if (auto found = findPointer()) lastPosition_ = *found;
    return lastPosition_;
  }

  void setButton(desk::Button button, bool down) override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return;
    const uint32_t code = linuxButton(button);
    zwlr_virtual_pointer_v1_button(session_->pointer.get(), nowMs(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(session_->pointer.get());
    if (down) {
      if (std::find(heldButtons_.begin(), heldButtons_.end(), code) == heldButtons_.end()) {
        heldButtons_.push_back(code);
        heldDevices_.button(code, true);
      }
    } else if (std::erase(heldButtons_, code) > 0) {
      heldDevices_.button(code, false);
    }
    if (settle()) keepPaceWithClients(1);
  }

  void turnWheel(desk::Wheel direction, uint32_t clicks) override {
    const std::lock_guard lock(mutex_);
    if (!ready()) return;
    // Positive steps scroll down; one step is the 15 degrees of a wheel notch.
    const int32_t step = direction == desk::Wheel::down ? 1 : -1;
    for (uint32_t i = 0; i < clicks; ++i) {
      zwlr_virtual_pointer_v1_axis_source(session_->pointer.get(), WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(session_->pointer.get(), nowMs(),
                                            WL_POINTER_AXIS_VERTICAL_SCROLL,
                                            wl_fixed_from_int(15 * step), step);
      zwlr_virtual_pointer_v1_frame(session_->pointer.get());
      // A round trip now and then keeps a long scroll from overfilling the
      // connection's buffer, and ends it when the compositor goes.
      if (i % 256 == 255 && (!settle() || !keepPaceWithClients(256))) return;
    }
    if (settle()) keepPaceWithClients(clicks % 256);
  }

  desk::Size screenSize() override {
    const std::lock_guard lock(mutex_);
    if (!ready() || !settle()) return {};
    const Box box = layoutBox(*session_);
    return {box.w, box.h};
  }

  void setKey(desk::Keysym keysym, bool down, desk::Modifiers modifiers) override {
    if (keysym == 0) return;
    const std::lock_guard lock(mutex_);
    if (!ready()) return;
    if (down) {
      const std::optional<KeyPlace> place = placed(std::span(&keysym, 1));
      if (!place) return;
      holdModifiers(modifiers);
      held_.push_back({keysym, place->evdevCode, place->levelMods, modifierOfKeysym(keysym)});
      sendModifiers(currentMods());
      key(place->evdevCode, true);
    } else {
      uint32_t code = 0;
      const auto it = std::find_if(held_.rbegin(), held_.rend(),
                                   [keysym](const HeldKey& held) { return held.keysym == keysym; });
      if (it != held_.rend()) {
        code = it->evdevCode;
        held_.erase(std::next(it).base());
      } else if (auto place = map_.find(keysym)) {
        code = place->evdevCode;
      }
      if (code != 0) key(code, false);
      releaseModifiers(modifiers);
      sendModifiers(currentMods());
    }
    if (settle()) keepPaceWithClients(1);
  }

  void type(std::span<const desk::TypedCharacter> text, double pauseMs) override {
    // A stretch at a time, so that concurrent texts and key toggles take
    // turns between stretches: two texts interleaved character by character
    // would each push the other's characters off the keys again and again.
    for (size_t i = 0; i < text.size();) {
      const std::lock_guard lock(mutex_);
      for (const size_t end = std::min(text.size(), i + kStretch); i < end; ++i) {
        if (text[i].keysym != 0 && ready()) typeOne(text.subspan(i));
        microsleep(pauseMs);
      }
      // One round trip a stretch: the compositor reads the stretch at once
      // and passes it on to the focused client in one write.
      if (settle()) keepPaceWithClients(SlowClientWait::kEventsBetweenBacklogReads);
    }
  }

 private:
  struct HeldKey {
    desk::Keysym keysym;
    uint32_t evdevCode;
    uint32_t levelMods;
    desk::Modifiers own;  // the modifier the key itself holds, if it is one
  };

  // Needs mutex_ and a session. Maps a transparent overlay over every output
  // for one round trip: the compositor tells it where the pointer enters.
  // Nothing when the compositor lacks the layer shell or no overlay is entered.
  std::optional<desk::Point> findPointer() {
    Session& session = *session_;
    if (!session.layerShell || !session.compositor || !session.shm || !session.seatPointer) {
      return std::nullopt;
    }
    std::vector<std::unique_ptr<Probe>> probes;
    for (const auto& output : session.outputs) {
      auto probe = std::make_unique<Probe>();
      probe->output = output.get();
      probe->surface.reset(wl_compositor_create_surface(session.compositor.get()));
      probe->layer.reset(zwlr_layer_shell_v1_get_layer_surface(
          session.layerShell.get(), probe->surface.get(), output->output.get(),
          ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "deskhand-pointer-probe"));
      zwlr_layer_surface_v1_add_listener(probe->layer.get(), &kProbeListener, probe.get());
      zwlr_layer_surface_v1_set_anchor(probe->layer.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                               ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                               ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                               ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
      zwlr_layer_surface_v1_set_exclusive_zone(probe->layer.get(), -1);
      zwlr_layer_surface_v1_set_keyboard_interactivity(probe->layer.get(), 0);
      wl_surface_commit(probe->surface.get());
      probes.push_back(std::move(probe));
    }
    // The probes must go before a broken connection is dropped with the session.
    wl_display* display = session.display.get();
    const auto broken = [&] {
      const wl::Answer answer = roundTrip();
      if (answer == wl::Answer::answered) return false;
      probes.clear();
      if (answer == wl::Answer::broken) loseSession(display);
      return true;
    };
    if (broken()) return std::nullopt;
    for (auto& probe : probes) {
      if (!probe->configured || probe->closed) continue;
      zwlr_layer_surface_v1_ack_configure(probe->layer.get(), probe->serial);
      probe->buffer.reset(transparentBuffer(session.shm.get(), probe->w, probe->h));
      if (!probe->buffer) continue;
      wl_surface_attach(probe->surface.get(), probe->buffer.get(), 0, 0);
      wl_surface_commit(probe->surface.get());
    }
    session.enteredSurface = nullptr;
    if (broken()) return std::nullopt;
    std::optional<desk::Point> found;
    for (const auto& probe : probes) {
      if (session.enteredSurface != probe->surface.get()) continue;
      // An output unplugged meanwhile is gone from the list, and so is its place.
      const auto output = std::find_if(session.outputs.begin(), session.outputs.end(),
                                       [&](const auto& o) { return o.get() == probe->output; });
      if (output == session.outputs.end()) continue;
      const Box box = layoutBox(session);
      const Box place = boxOf(**output);
      found = desk::Point{place.x - box.x + static_cast<int32_t>(session.enteredX),
                          place.y - box.y + static_cast<int32_t>(session.enteredY)};
    }
    probes.clear();
    session.enteredSurface = nullptr;
    // The compositor does not hand the pointer back to the window below when
    // an overlay goes; a motion by nothing makes it look again, so the next
    // click lands where it should.
    zwlr_virtual_pointer_v1_motion(session.pointer.get(), nowMs(), 0, 0);
    zwlr_virtual_pointer_v1_frame(session.pointer.get());
    settle();
    return found;
  }

  // Needs mutex_. True when the devices are there, after connecting anew if
  // the compositor had gone.
  bool ready() {
    if (released_) return false;
    if (session_ && unanswered_) {
      // Nothing new goes to a compositor that has not read what it got.
      switch (unanswered_->await(wl::RoundTrip::Clock::now() + wl::kGraceWhileSilent)) {
        case wl::Answer::unanswered:
          return false;
        case wl::Answer::answered:
          unanswered_.reset();
          logLine("Wayland: the compositor at " + displayName_ + " answers again");
          break;
        case wl::Answer::broken:
          loseSession(session_->display.get());
          break;
      }
    }
    if (session_) return true;
    if (auto failure = connect()) {
      if (!outage_) logLine("Wayland: " + *failure + "; requests do nothing until it is back");
      outage_ = true;
      return false;
    }
    if (outage_) logLine("Wayland: connected again to the compositor at " + displayName_);
    outage_ = false;
    return true;
  }

  // Needs mutex_. Waits until the compositor has handled everything sent; on
  // a broken connection drops the session, to connect again on next use.
  bool settle() {
    // A compositor that has not answered the last gets no new round trip.
    if (!session_ || unanswered_) return false;
    const wl::Answer answer = roundTrip();
    if (answer == wl::Answer::broken) loseSession(session_->display.get());
    return answer == wl::Answer::answered;
  }

  // Needs mutex_ and a session. A round trip bounded in time: a compositor
  // that does not answer within it is left alone until it answers that one.
  wl::Answer roundTrip() {
    const auto start = std::chrono::steady_clock::now();
    auto trip = std::make_unique<wl::RoundTrip>(session_->display.get());
    const wl::Answer answer = trip->await(start + wl::kLongestRoundTrip);
    if (answer == wl::Answer::answered) {
      map_.roundTripTook(std::chrono::steady_clock::now() - start);
    } else if (answer == wl::Answer::unanswered) {
      unanswered_ = std::move(trip);
      logLine("Wayland: the compositor at " + displayName_ + " has not answered for " +
              std::to_string(wl::kLongestRoundTrip.count()) +
              " ms; requests do nothing until it does");
    }
    return answer;
  }

  // Needs mutex_: the connection broke.
  void loseSession(wl_display* display) {
    const int error = wl_display_get_error(display);
    logLine("Wayland: lost the compositor at " + displayName_ + " (" + std::strerror(error) +
            "); requests do nothing until it is back");
    outage_ = true;
    unanswered_.reset();
    session_.reset();
    // Whatever was held went with the compositor's virtual devices.
    heldDevices_.forgetAll();
    held_.clear();
    heldButtons_.clear();
    std::fill(std::begin(modifierHolds_), std::end(modifierHolds_), 0);
    sentMods_ = 0;
  }

  std::optional<std::string> connect(std::chrono::milliseconds limit = wl::kLongestRoundTrip) {
    auto session = std::make_unique<Session>();
    session->display.reset(wl_display_connect(displayName_.c_str()));
    if (!session->display) {
      return "cannot connect to the compositor at " + displayName_ + " (" + std::strerror(errno) +
             ")";
    }
    session->registry.reset(wl_display_get_registry(session->display.get()));
    wl_registry_add_listener(session->registry.get(), &kRegistryListener, session.get());
    // The globals, then the events of the outputs bound in the first.
    for (int trip = 0; trip < 2; ++trip) {
      if (auto failure = connectRoundTrip(session->display.get(), limit)) return failure;
    }
    std::string missing;
    if (!session->pointerManager) missing += " zwlr_virtual_pointer_manager_v1";
    if (!session->keyboardManager) missing += " zwp_virtual_keyboard_manager_v1";
    if (!session->seat) missing += " wl_seat";
    if (!missing.empty()) return "the compositor at " + displayName_ + " lacks" + missing;

    session->pointer.reset(zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
        session->pointerManager.get(), session->seat.get()));
    session->keyboard.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        session->keyboardManager.get(), session->seat.get()));
    if (!sendKeymap(*session)) return std::string("cannot hand the keyboard map over");
    if (auto failure = connectRoundTrip(session->display.get(), limit)) {
      return *failure + " after the virtual devices";
    }
    session_ = std::move(session);
    sentMods_ = 0;
    heldDevices_.setDevices({++connections_, wl_proxy_get_id(reinterpret_cast<wl_proxy*>(session_->pointer.get())),
                             wl_proxy_get_id(reinterpret_cast<wl_proxy*>(session_->keyboard.get()))});
    // Without a watcher a sudden end leaves a button held down. The one of a
    // connection before ends, holding nothing.
    watcher_ = startWatcher(heldDevices_, wl_display_get_fd(session_->display.get()));
    return std::nullopt;
  }

  std::optional<std::string> connectRoundTrip(wl_display* display, std::chrono::milliseconds limit) {
    switch (wl::roundTripWithin(display, limit)) {
      case wl::Answer::answered:
        return std::nullopt;
      case wl::Answer::unanswered:
        return "the compositor at " + displayName_ + " does not answer";
      case wl::Answer::broken:
        break;
    }
    return "the compositor at " + displayName_ + " broke the connection (" +
           std::strerror(wl_display_get_error(display)) + ")";
  }

  bool sendKeymap(Session& session) {
    const wl::KeymapFile file = wl::keymapFile(map_.text());
    if (!file.fd.valid()) return false;
    zwp_virtual_keyboard_v1_keymap(session.keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
                                   file.fd.get(), file.size);
    return true;
  }

  // Needs mutex_ and a session. Types the first character of `upcoming`,
  // with the level's modifiers on top of those held.
  void typeOne(std::span<const desk::TypedCharacter> upcoming) {
    std::optional<KeyPlace> place = map_.find(upcoming[0].keysym);
    if (!place) {
      // Placement looks ahead, so that one map serves the stretch to come.
      std::vector<desk::Keysym> keysyms(upcoming.size());
      std::transform(upcoming.begin(), upcoming.end(), keysyms.begin(),
                     [](const desk::TypedCharacter& typed) { return typed.keysym; });
      place = placed(keysyms);
    }
    if (!place) return;
    const uint32_t base = currentMods();
    const uint32_t mods = base | place->levelMods;
    if (mods != base) sendModifiers(mods);
    key(place->evdevCode, true);
    key(place->evdevCode, false);
    if (mods != base) sendModifiers(base);
  }

  // Needs mutex_. Where the first keysym of `upcoming` sits, changing the map
  // when it has no key for it.
  std::optional<KeyPlace> placed(std::span<const desk::Keysym> upcoming) {
    if (auto place = map_.find(upcoming[0])) return place;
    std::string error;
    // A key held down keeps its symbols, so its release means what its press did.
    std::vector<uint32_t> held;
    for (const HeldKey& key : held_) held.push_back(key.evdevCode);
    // The keys typed so far go out first: the guard before a key changes its
    // meaning counts from when its last press left, and presses still in our
    // buffer would reach X clients together with the new map.
    if (!settle()) return std::nullopt;
    map_.setMapsTakenInOrder(focusTakesMapsInOrder());
    if (!map_.placeFor(upcoming, held, error)) {
      logLine("Wayland: " + error);
      return std::nullopt;
    }
    if (!sendKeymap(*session_)) logLine("Wayland: cannot hand the keyboard map over");
    // The new map's modifier bits stand for the same modifiers. A client
    // starts the new map with none held, and the compositor passes on only a
    // change: modifiers held across the change go out as one.
    const uint32_t mods = currentMods();
    if (mods != 0) sendModifiers(0);
    sendModifiers(mods);
    settle();
    std::this_thread::sleep_for(map_.settle());
    auto place = map_.find(upcoming[0]);
    if (!place) logLine("Wayland: no key can carry keysym " + std::to_string(upcoming[0]));
    return place;
  }

  // Needs mutex_, after a round trip that sent `actions` more actions. Pointer
  // motions, clicks and key toggles as fast as a host sends them fill a slow
  // client as a text does, each in a write of its own; the backlog is read once
  // every so many, so that a single action costs no more than its round trip.
  // True while connected.
  bool keepPaceWithClients(uint32_t actions) {
    pacedByClock_ = !clients_.after(actions);
    return session_ != nullptr;
  }

  // Whether the focused window takes a new map in order with the keys around
  // it: a native one does; an X client of Xwayland reads the map only when it
  // gets to the notification. Only sway tells which it is (its IPC); on other
  // compositors every window is taken for an X client.
  bool focusTakesMapsInOrder() {
    if (!swayRuns()) return false;
    std::string error;
    const std::optional<std::string> shell = sway_.focusedShell(error);
    return shell && *shell != "xwayland";
  }

  void key(uint32_t code, bool down) {
    if (pacedByClock_) pacer_.take();
    if (down) map_.pressed(code);
    if (down) heldDevices_.key(code, true);
    zwp_virtual_keyboard_v1_key(session_->keyboard.get(), nowMs(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (!down) heldDevices_.key(code, false);
  }

  void sendModifiers(uint32_t mods) {
    zwp_virtual_keyboard_v1_modifiers(session_->keyboard.get(), mods, 0, 0, 0);
    sentMods_ = mods;
  }

  // The map's modifier mask for what is held now.
  uint32_t currentMods() const {
    uint32_t mods = 0;
    desk::Modifiers bits = 0;
    for (size_t i = 0; i < kModifierKeys.size(); ++i) {
      if (modifierHolds_[i] > 0) bits |= kModifierKeys[i].bit;
    }
    for (const HeldKey& held : held_) {
      bits |= held.own;
      mods |= held.levelMods;
    }
    for (const ModifierKey& modifier : kModifierKeys) {
      if (bits & modifier.bit) mods |= map_.modMask(modifier.xkbName);
    }
    return mods;
  }

  void holdModifiers(desk::Modifiers modifiers) {
    for (size_t i = 0; i < kModifierKeys.size(); ++i) {
      if (!(modifiers & kModifierKeys[i].bit)) continue;
      if (modifierHolds_[i]++ == 0) key(kModifierKeys[i].evdevCode, true);
    }
  }

  void releaseModifiers(desk::Modifiers modifiers) {
    for (size_t i = 0; i < kModifierKeys.size(); ++i) {
      if (!(modifiers & kModifierKeys[i].bit) || modifierHolds_[i] == 0) continue;
      if (--modifierHolds_[i] == 0) key(kModifierKeys[i].evdevCode, false);
    }
  }

  // Needs mutex_ and a session: lets go of every key and button.
  void releaseHeld() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) key(it->evdevCode, false);
    held_.clear();
    for (size_t i = 0; i < kModifierKeys.size(); ++i) {
      if (modifierHolds_[i] > 0) key(kModifierKeys[i].evdevCode, false);
      modifierHolds_[i] = 0;
    }
    sendModifiers(0);
    for (const uint32_t code : heldButtons_) {
      zwlr_virtual_pointer_v1_button(session_->pointer.get(), nowMs(), code,
                                     WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(session_->pointer.get());
      heldDevices_.button(code, false);
    }
    heldButtons_.clear();
  }

  const std::string displayName_;
  std::mutex mutex_;
  KeyboardMap map_;
  std::unique_ptr<Session> session_;
  // The round trip a compositor has not answered yet; goes before the session.
  std::unique_ptr<wl::RoundTrip> unanswered_;
  bool outage_ = false;
  bool released_ = false;
  desk::Point lastPosition_;
  std::vector<HeldKey> held_;
  std::vector<uint32_t> heldButtons_;
  // The same, for the watcher (wayland/watcher.h).
  HeldDevices& heldDevices_ = HeldDevices::makeShared();
  uint32_t connections_ = 0;
  UniqueFd watcher_;  // closed, the watcher acts
  std::array<uint32_t, kModifierKeys.size()> modifierHolds_{};
  uint32_t sentMods_ = 0;
  SlowClientWait clients_;
  // Whether key events wait for the clock rather than for the clients.
  bool pacedByClock_;
  EventPacer pacer_;
  SwayIpc sway_;  // asked under mutex_
};

}  // namespace

std::unique_ptr<WaylandDesktop> openWaylandDesktop(std::string& reason) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') {
    reason = "WAYLAND_DISPLAY is not set";
    return nullptr;
  }
  std::string error;
  std::optional<KeyboardMap> map = KeyboardMap::create(error);
  if (!map) {
    reason = error;
    return nullptr;
  }
  auto desktop = std::make_unique<VirtualDevices>(name, std::move(*map));
  if (auto failure = desktop->start()) {
    reason = *failure;
    return nullptr;
  }
  reason = std::string("the compositor at ") + name +
           " offers the virtual pointer and keyboard protocols";
  return desktop;
}

}  // namespace desk::wl
