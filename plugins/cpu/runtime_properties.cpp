// The runtime's and the device's properties.
#include "cpu_runtime.h"
#include "entry_point.h"
#include "property_answer.h"

#include "orvane/plugin_api.h"

using namespace orv::rt;

namespace {

// A property without a case yields none, which writeProperty reports as ORV_InvalidProperty.
PropertyAnswer runtimeAnswer(const CpuRuntime& runtime, int property) {
  switch (property) {
    case RP_Name:
    case RP_Type:
      return PropertyAnswer::text("cpu");
    case RP_ID:
      return PropertyAnswer::integer(runtime.processors.sme2 ? 1 : 0);
    case RP_Size:
      return PropertyAnswer::integer(1);
    case RP_Keys:
      // Names the other properties answered by this switch, so a new case needs its key added here
      // too.
      return PropertyAnswer::list({RP_Name, RP_Type, RP_Vendor, RP_Size, RP_ID});
    case RP_Vendor:
      return PropertyAnswer::text(runtime.processors.vendor);
    default:
      return PropertyAnswer::none();
  }
}

PropertyAnswer deviceAnswer(const CpuRuntime& runtime, int device, int property) {
  switch (property) {
    case RP_Name:
    case RP_Type:
      return PropertyAnswer::text("cpu");
    case RP_Size:
      return PropertyAnswer::integer(runtime.processor_count);
    case RP_Keys:
      return PropertyAnswer::list({RP_Name, RP_Type, RP_Architecture, RP_Size});
    case RP_Architecture:
      // The device number serves as the processor index; architecture checks it against cpuinfo's
      // count and answers "unknown" beyond that.
      return PropertyAnswer::text(runtime.processors.architecture(static_cast<std::uint32_t>(device)));
    default:
      return PropertyAnswer::none();
  }
}

}  // namespace

extern "C" {

ORVANE_EXPORT int orvGetRuntimeProperty(int property, void* value, size_t* size) {
  // The answer is a temporary that lives until writeProperty returns, so the bytes being copied
  // stay valid.
  return guarded(ORV_InvalidDevice, [&] { return writeProperty(runtimeAnswer(getRuntime(), property), value, size); });
}

ORVANE_EXPORT int orvGetDeviceProperty(int device, int property, void* value, size_t* size) {
  return guarded(ORV_InvalidDevice, [&] {
    CpuRuntime& runtime = getRuntime();
    // A device must pass isDevice and also lie below processor_count: with a count of 8, device 7
    // can pass while 8 gets ORV_InvalidDevice.
    if (!runtime.isDevice(device) || static_cast<std::uint32_t>(device) >= runtime.processor_count)
      return int{ORV_InvalidDevice};
    return writeProperty(deviceAnswer(runtime, device, property), value, size);
  });
}

}  // extern "C"
