// The size of the shared connection's default screen.
#pragma once

#include "base/types.h"

// Width and height in pixels of the default screen, as the shared connection
// holds them (read afresh on every call). {0, 0} when no display can be opened.
MMSizeInt32 getMainDisplaySize();
