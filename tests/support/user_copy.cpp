// A copy of the built program that another user can start.
#include "support/user_copy.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kSanitizerOptions[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                                             "UBSAN_OPTIONS"};
constexpr std::string_view kSuppressions = "suppressions=";

// True when a process of `uid`/`gid` (and no supplementary group) can run
// `program` and read every file of `readable`. Asked of the kernel in a child
// that takes on that user, so mount options (noexec) and every directory on
// the way count as they will for the real run.
bool userCanUse(uid_t uid, gid_t gid, const std::string& program,
                const std::vector<std::string>& readable) {
  std::vector<const char*> files;
  for (const std::string& file : readable) files.push_back(file.c_str());
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only async-signal-safe calls here: the test process may have threads.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    if (access(program.c_str(), X_OK) != 0) _exit(1);
    for (const char* file : files) {
      if (access(file, R_OK) != 0) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> candidateParents() {
  std::vector<std::string> parents;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    parents.emplace_back(tmpdir);
  }
  for (const char* fixed : {"/tmp", "/var/tmp"}) {
    if (std::find(parents.begin(), parents.end(), fixed) == parents.end()) parents.emplace_back(fixed);
  }
  return parents;
}

}  // namespace

UserCopy::UserCopy(const std::string& program, uid_t uid, gid_t gid) {
  std::string tried;
  for (const std::string& parent : candidateParents()) {
    std::string pattern = parent + "/deskhand-user-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      tried += "\n  " + parent + ": cannot make a directory there";
      continue;
    }
    if (fill(pattern, program, uid, gid)) {
      directory_ = pattern;
      return;
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    tried += "\n  " + parent + ": user " + std::to_string(uid) + " cannot run a copy from there";
  }
  path_.clear();
  environment_.clear();
  whyNot_ = "no directory where user " + std::to_string(uid) + " can run a copy of " + program +
            ":" + tried;
}

UserCopy::~UserCopy() {
  if (directory_.empty()) return;
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

bool UserCopy::fill(const std::string& directory, const std::string& program, uid_t uid,
                    gid_t gid) {
  std::error_code error;
  fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (error) return false;
  path_ = directory + "/" + fs::path(program).filename().string();
  if (!fs::copy_file(program, path_, error) || error) return false;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (error) return false;

  // A sanitizer that cannot read its suppression file ends the program, so
  // each one the options name goes beside the copy.
  environment_.clear();
  std::vector<std::string> readable;
  for (const char* name : kSanitizerOptions) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string rewritten;
    std::string_view rest(value);
    while (true) {
      const std::size_t colon = rest.find(':');
      std::string item(rest.substr(0, colon));
      if (item.starts_with(kSuppressions)) {
        const std::string original = item.substr(kSuppressions.size());
        const std::string copy = directory + "/" + name + ".supp";
        if (!fs::copy_file(original, copy, error) || error) return false;
        fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                        error);
        if (error) return false;
        readable.push_back(copy);
        item = std::string(kSuppressions) + copy;
      }
      rewritten += item;
      if (colon == std::string_view::npos) break;
      rewritten += ':';
      rest.remove_prefix(colon + 1);
    }
    environment_.push_back({name, rewritten});
  }
  return userCanUse(uid, gid, path_, readable);
}

uid_t idleUserId() {
  std::set<uid_t> busy;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream ids(line.substr(4));
      for (uid_t id = 0; ids >> id;) busy.insert(id);
      break;
    }
  }
  uid_t uid = 61000;
  while (busy.contains(uid)) ++uid;
  return uid;
}
