// Deprecation notices go through the shared logger so they never interleave
// with other diagnostics.
#include "key/deprecation.h"

#include <string>

#include "base/log.h"

namespace desk {
namespace {

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kBoldOff = "\x1b[21m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34m";

std::string wrap(std::string_view on, std::string_view text, std::string_view off) {
  std::string result;
  result.append(on).append(text).append(off);
  return result;
}

std::string locationText(const CallSite& where) {
  std::string_view file = where.file_name();
  if (const size_t slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return std::string(file) + ":" + std::to_string(where.line());
}

}  // namespace

void deprecationNotice(std::string_view api, std::string_view use, CallSite where) {
  const std::string trace =
      wrap(kRed, wrap(kBold, "\n Error Trace: " + locationText(where) + ", ", kBoldOff), kReset);
  const std::string warning = wrap(kYellow,
                                   "Warning: " + wrap(kBlue, api, kReset) + " is droped! Use " +
                                       wrap(kRed, use, kReset) + ".",
                                   kReset);
  logLine(trace + warning);
}

}  // namespace desk
