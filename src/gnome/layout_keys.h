// Which keysyms the compositor's current keyboard layout has keys for, read
// from the keymap the seat's keyboard announces. mutter types a keysym only
// where its layout has it and drops any other silently, so the text route is
// chosen from this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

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

  // True when the layout's first group types `keysym` without modifiers or
  // with Shift alone.
  [[nodiscard]] bool has(uint32_t keysym) const { return typeable_.contains(keysym); }

 private:
  struct Connection;
  void keymapArrived(int fd, uint32_t size);
  bool connect();

  std::unique_ptr<Connection> connection_;
  std::unordered_set<uint32_t> typeable_;
  bool known_ = false;
};

}  // namespace desk::gnome
