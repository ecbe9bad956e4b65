// Streams: the runtime has one, id 0, with no state.
#include "cpu_runtime.h"
#include "entry_point.h"

#include "orvane/plugin_api.h"

using namespace orv::rt;

extern "C" {

ORVANE_EXPORT int orvCreateStream(int device, int) {
  return guarded(ORV_InvalidDevice, [&] { return getRuntime().isDevice(device) ? int{0} : int{ORV_InvalidDevice}; });
}

ORVANE_EXPORT int orvReleaseStream(int) { return ORV_Success; }

}  // extern "C"
