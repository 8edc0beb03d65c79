// libFuzzer target for the whole request path, down to the X server named by
// DISPLAY (run it inside tests/x-session.sh), or to no display at all.
#include "app/backends.h"
#include "request_path_check.h"

namespace {

desk::Session* session = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session = &desk::openSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  request_path::checkRequestPath(*session, data, size);
  return 0;
}
