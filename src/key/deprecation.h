// The notice that deprecated keyboard operations write on every call.
#pragma once

#include <source_location>
#include <string_view>

// Writes one log entry on standard error naming `api`, its replacement `use`
// and the file name (without directories) and line of the call, in terminal
// colours. A lost write is ignored.
void deprecationNotice(std::string_view api, std::string_view use,
                       std::source_location where = std::source_location::current());
