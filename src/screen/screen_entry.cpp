// Entry function for the screen size.
#include "screen/screen_entry.h"

#include "screen/screen.h"

MMSizeInt32 get_screen_size() { return getMainDisplaySize(); }
