// Terminals told from other applications by their desktop files, in folders
// of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/terminal_apps.h"

namespace {

namespace fs = std::filesystem;

class TerminalApps : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("terminal-apps-" + std::to_string(getpid()));
    fs::create_directories(root_ / "home/applications");
    fs::create_directories(root_ / "system/applications");
    setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS",
           (root_ / "none").string().append(":").append((root_ / "system").string()).c_str(), 1);
    write("system", "foot.desktop",
          "[Desktop Entry]\nName=Foot\nCategories=System;TerminalEmulator;\n");
    write("system", "Alacritty.desktop", "[Desktop Entry]\nCategories=System;TerminalEmulator\n");
    write("system", "org.gnome.TextEditor.desktop",
          "[Desktop Entry]\nCategories=GTK;Utility;TextEditor;\n");
    // Only the entry's own group counts, and the user's file hides the system's.
    write(
        "system", "tricky.desktop",
        "[Desktop Entry]\nCategories=Utility;\n[Desktop Action x]\nCategories=TerminalEmulator;\n");
    write("system", "shadowed.desktop", "[Desktop Entry]\nCategories=TerminalEmulator;\n");
    write("home", "shadowed.desktop", "[Desktop Entry]\nCategories=Office;\n");
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    fs::remove_all(root_);
  }

  void write(const char* where, const char* name, const char* text) {
    std::ofstream(root_ / where / "applications" / name) << text;
  }

  fs::path root_;
};

TEST_F(TerminalApps, ADesktopFileWithTheTerminalCategoryMakesATerminal) {
  const struct {
    const char* desktopId;
    const char* windowClass;
    bool terminal;
  } cases[] = {
      {"foot", "", true},
      {"foot.desktop", "", true},
      {"", "foot", true},
      // A window class is tried as written and in lower case.
      {"", "Alacritty", true},
      {"", "FOOT", true},
      {"window:12", "foot", true},
      {"org.gnome.TextEditor.desktop", "foot", false},
      {"tricky", "", false},
      {"shadowed", "", false},
      {"", "", false},
      {"no-such-application", "", false},
      {"../system/applications/foot", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::isTerminalApplication(c.desktopId, c.windowClass), c.terminal)
        << c.desktopId << " / " << c.windowClass;
  }
}

}  // namespace
