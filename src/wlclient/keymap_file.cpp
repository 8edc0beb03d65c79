#include "wlclient/keymap_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace desk::wl {

KeymapFile keymapFile(const std::string& text) {
  KeymapFile file{UniqueFd(memfd_create("deskhand-keymap", MFD_CLOEXEC)), 0};
  if (!file.fd.valid()) return {};
  const size_t size = text.size() + 1;  // the NUL is part of the map
  if (ftruncate(file.fd.get(), static_cast<off_t>(size)) != 0) return {};
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd.get(), 0);
  if (mapped == MAP_FAILED) return {};
  std::memcpy(mapped, text.c_str(), size);
  munmap(mapped, size);
  file.size = static_cast<uint32_t>(size);
  return file;
}

}  // namespace desk::wl
