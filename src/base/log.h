// The process-wide diagnostic logger on standard error.
#pragma once

#include <string_view>

namespace desk {

// Writes one entry: the local date and time as "YYYY/MM/DD HH:MM:SS ", the
// message, and a line feed unless the message already ends with one. The entry
// goes out in a single write under the logger's lock, so entries of concurrent
// tasks never interleave. A failed write is ignored; the caller goes on.
void logLine(std::string_view message);

}  // namespace desk
