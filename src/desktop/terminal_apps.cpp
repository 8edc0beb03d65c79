#include "desktop/terminal_apps.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace desk {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The Categories line of the desktop file `name` in the first folder that has
// it; nullopt where none does.
std::optional<std::string> categoriesOf(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const std::string& folder : applicationFolders()) {
    std::ifstream file(folder + "/" + name);
    if (!file) continue;
    bool inEntry = false;
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with('[')) inEntry = line == "[Desktop Entry]";
      if (inEntry && line.starts_with("Categories=")) return line.substr(11);
    }
    return std::string();
  }
  return std::nullopt;
}

std::string withSuffix(std::string_view name) {
  std::string file(name);
  if (!file.ends_with(".desktop")) file += ".desktop";
  return file;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  std::string home = environment("XDG_DATA_HOME");
  if (home.empty() && !environment("HOME").empty()) home = environment("HOME") + "/.local/share";
  if (!home.empty()) folders.push_back(home + "/applications");
  std::string dirs = environment("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    if (end > start) folders.push_back(dirs.substr(start, end - start) + "/applications");
    start = end + 1;
  }
  return folders;
}

bool isTerminalApplication(std::string_view desktopId, std::string_view windowClass) {
  for (const std::string& name :
       {withSuffix(desktopId), withSuffix(windowClass), withSuffix(lowered(windowClass))}) {
    if (name == ".desktop") continue;
    if (const std::optional<std::string> categories = categoriesOf(name)) {
      return (";" + *categories + ";").find(";TerminalEmulator;") != std::string::npos;
    }
  }
  return false;
}

}  // namespace desk
