// Which keysyms each group of the compositor's keymap has keys for, read from
// the keymap the seat's keyboard announces. mutter types a keysym only where
// the group in use has it and drops any other silently, so the text route is
// chosen from this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <unordered_map>
#include <vector>

namespace desk::gnome {

// Not thread-safe; its owner serialises use.
class LayoutKeys {
 public:
  LayoutKeys();
  ~LayoutKeys();
  LayoutKeys(const LayoutKeys&) = delete;
  LayoutKeys& operator=(const LayoutKeys&) = delete;

  // Takes in what the compositor announced since the last call (a new keymap
  // after a layout switch), connecting first where there is no connection
  // yet or it was lost. False when no keymap is known.
  bool refresh();

  // The keysym of the keymap's `group` (its first where it has no such
  // group) that types the character of `keysym` without modifiers or with
  // Shift alone: itself, or the legacy keysym of its Unicode keysym.
  [[nodiscard]] std::optional<uint32_t> keysymFor(uint32_t keysym, uint32_t group) const {
    if (typeable_.empty()) return std::nullopt;
    const auto& keys = typeable_[group < typeable_.size() ? group : 0];
    const auto found = keys.find(keysym);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }

 private:
  struct Connection;
  void keymapArrived(int fd, uint32_t size);
  bool connect();

  std::unique_ptr<Connection> connection_;
  // By group: the keymap's keysym for each keysym it types.
  std::vector<std::unordered_map<uint32_t, uint32_t>> typeable_;
  bool known_ = false;
};

}  // namespace desk::gnome
