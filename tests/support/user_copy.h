// A copy of the built program that another user can start. The checkout (and
// so the build directory) may sit where only its owner can enter, such as
// root's home or a `mktemp -d` directory, so a test that runs the program as
// an unprivileged user starts this copy instead:
//
//   UserCopy copy(DESKHAND_BINARY, uid, gid);
//   if (!copy.ready()) GTEST_SKIP() << copy.whyNot();
//   execve(copy.path(), ..., copy.environment());
//
// The copy lives in a fresh world-readable directory of its own under the
// first of $TMPDIR, /tmp, /var/tmp that the user can reach and run programs
// from; the sanitizer suppression files that the *SAN_OPTIONS variables name
// are copied beside it, and environment() points at those copies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/deskhand_process.h"

// A user id that no process on the machine runs as at the moment, for tests
// that limit the number of that user's processes: such a limit counts every
// process of the user, so with a shared id (nobody's) any other program of
// that user would make the test fail. Chosen from ids no account usually has.
uid_t idleUserId();

class UserCopy {
 public:
  UserCopy(const std::string& program, uid_t uid, gid_t gid);
  // Removes the directory and everything in it.
  ~UserCopy();
  UserCopy(const UserCopy&) = delete;
  UserCopy& operator=(const UserCopy&) = delete;

  [[nodiscard]] bool ready() const { return whyNot_.empty(); }
  // Why there is no usable copy (for GTEST_SKIP); empty when ready().
  [[nodiscard]] const std::string& whyNot() const { return whyNot_; }
  // The copy of the program; empty unless ready().
  [[nodiscard]] const std::string& path() const { return path_; }
  // The changes to this process's environment the user's process needs:
  // sanitizer options whose suppression files are the copies.
  [[nodiscard]] const std::vector<EnvSetting>& environment() const { return environment_; }

 private:
  bool fill(const std::string& directory, const std::string& program, uid_t uid, gid_t gid);

  std::string directory_;
  std::string path_;
  std::string whyNot_;
  std::vector<EnvSetting> environment_;
};
