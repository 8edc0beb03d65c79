// A keyboard map as a Wayland compositor takes it: a file it can map.
#pragma once

#include <cstdint>
#include <string>

#include "base/unique_fd.h"

namespace desk::wl {

struct KeymapFile {
  UniqueFd fd;
  uint32_t size = 0;  // the text's bytes and its NUL
};

// `text` (an XKB keymap) in a memory file; an invalid fd on failure.
KeymapFile keymapFile(const std::string& text);

}  // namespace desk::wl
