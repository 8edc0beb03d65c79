// libFuzzer target for request-line decoding and the envelope; needs no X.
#include "request_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  checkRequestLine(data, size);
  return 0;
}
