// The notice that deprecated keyboard operations write on every call.
#pragma once

#include <string_view>
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
using CallSite = std::source_location;
#else
// Compilers whose standard library lacks std::source_location (clang 14 with
// libstdc++ 12, used for the fuzz build) get the same two answers from the
// builtins both compilers know; as default arguments they name the caller.
struct CallSite {
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) noexcept {
    return {file, line};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  const char* file_;
  unsigned line_;
};
#endif

namespace desk {

// Writes one log entry on standard error naming `api`, its replacement `use`
// and the file name (without directories) and line of the call, in terminal
// colours. A lost write is ignored.
void deprecationNotice(std::string_view api, std::string_view use,
                       CallSite where = CallSite::current());

}  // namespace desk
