// libFuzzer target for the whole request path, down to the X server named by
// DISPLAY (run it inside tests/x-session.sh), or to no display at all.
#include "desktop/desktop.h"
#include "mouse/mouse_ops.h"
#include "request_path_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  desk::chooseDesktop();
  SetMouseDelay(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  request_path::CheckRequestPath(data, size);
  return 0;
}
