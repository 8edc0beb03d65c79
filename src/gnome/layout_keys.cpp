#include "gnome/layout_keys.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace desk::gnome {
namespace {

struct DisplayDeleter {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDeleter {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct SeatDeleter {
  void operator()(wl_seat* seat) const { wl_seat_destroy(seat); }
};
struct KeyboardDeleter {
  void operator()(wl_keyboard* keyboard) const { wl_keyboard_destroy(keyboard); }
};
struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// A keymap fd mapped for reading.
class MappedFile {
 public:
  MappedFile(int fd, size_t size)
      : size_(size), data_(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) {}
  ~MappedFile() {
    if (data_ != MAP_FAILED) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  [[nodiscard]] const char* text() const {
    return data_ == MAP_FAILED ? nullptr : static_cast<const char*>(data_);
  }

 private:
  size_t size_;
  void* data_;
};

// The keysym a character's own keysym stands for in a keymap: Cyrillic,
// Greek and others have keysyms of their own that mutter looks for, where a
// character is named by its Unicode keysym.
uint32_t unicodeKeysym(xkb_keysym_t sym) {
  const uint32_t codePoint = xkb_keysym_to_utf32(sym);
  if (codePoint == 0) return sym;
  return codePoint < 0x100 ? codePoint : 0x1000000 + codePoint;
}

// The keysyms of each group at the first two levels (Shift at most), by the
// keysyms that name their characters.
std::vector<std::unordered_map<uint32_t, uint32_t>> typeableKeysyms(xkb_keymap* keymap) {
  std::vector<std::unordered_map<uint32_t, uint32_t>> groups(xkb_keymap_num_layouts(keymap));
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_layout_index_t group = 0; group < groups.size(); ++group) {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, group);
      for (xkb_level_index_t level = 0; level < levels && level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, group, level, &syms);
        if (count != 1) continue;
        groups[group].emplace(syms[0], syms[0]);
        groups[group].emplace(unicodeKeysym(syms[0]), syms[0]);
      }
    }
  }
  return groups;
}

}  // namespace

struct LayoutKeys::Connection {
  std::unique_ptr<wl_display, DisplayDeleter> display;
  std::unique_ptr<wl_registry, RegistryDeleter> registry;
  std::unique_ptr<wl_seat, SeatDeleter> seat;
  std::unique_ptr<wl_keyboard, KeyboardDeleter> keyboard;
  LayoutKeys* owner = nullptr;

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    if (self->seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    self->seat.reset(static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5)));
    static const wl_seat_listener kSeat = {capabilities, seatName};
    wl_seat_add_listener(self->seat.get(), &kSeat, self);
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}

  // A headless seat gains its keyboard only when the first virtual key goes in.
  static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* self = static_cast<Connection*>(data);
    if (self->keyboard || (caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return;
    self->keyboard.reset(wl_seat_get_keyboard(seat));
    static const wl_keyboard_listener kKeyboard = {keymap, enter, leave, key, modifiers, repeat};
    wl_keyboard_add_listener(self->keyboard.get(), &kKeyboard, self);
  }
  static void seatName(void*, wl_seat*, const char*) {}

  static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    const FileDescriptor owned(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) return;
    static_cast<Connection*>(data)->owner->keymapArrived(owned.get(), size);
  }
  static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void repeat(void*, wl_keyboard*, int32_t, int32_t) {}
};

LayoutKeys::LayoutKeys() = default;
LayoutKeys::~LayoutKeys() = default;

void LayoutKeys::keymapArrived(int fd, uint32_t size) {
  const MappedFile file(fd, size);
  if (file.text() == nullptr) return;
  const std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return;
  const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_keymap_new_from_buffer(
      context.get(), file.text(), strnlen(file.text(), size), XKB_KEYMAP_FORMAT_TEXT_V1,
      XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return;
  typeable_ = typeableKeysyms(keymap.get());
  known_ = true;
}

bool LayoutKeys::connect() {
  auto connection = std::make_unique<Connection>();
  connection->owner = this;
  connection->display.reset(wl_display_connect(nullptr));
  if (!connection->display) return false;
  connection->registry.reset(wl_display_get_registry(connection->display.get()));
  static const wl_registry_listener kRegistry = {Connection::global, Connection::globalRemove};
  wl_registry_add_listener(connection->registry.get(), &kRegistry, connection.get());
  connection_ = std::move(connection);
  return true;
}

bool LayoutKeys::refresh() {
  if (connection_ && wl_display_get_error(connection_->display.get()) != 0) connection_.reset();
  if (!connection_ && !connect()) return known_;
  // Three rounds: the registry, then the seat's capabilities, then the keymap.
  for (int round = 0; round < 3; ++round) {
    if (wl_display_roundtrip(connection_->display.get()) < 0) {
      connection_.reset();
      break;
    }
    if (connection_->keyboard && known_) break;
  }
  return known_;
}

}  // namespace desk::gnome
