// A shared library that exports none of the plugin functions.

#include "orvane/export.h"

extern "C" ORVANE_EXPORT int orvNotAPluginFunction(void) { return 0; }
