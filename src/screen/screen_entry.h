// Entry function for the screen size.
#pragma once

#include "base/types.h"

// What getMainDisplaySize reports: {0, 0} without a display.
MMSizeInt32 get_screen_size();
