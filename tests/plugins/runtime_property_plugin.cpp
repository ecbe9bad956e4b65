// A plugin exporting only orvGetRuntimeProperty. It reports four devices,
// which the host must not make without the device-property function.

#include <cstring>

#include "orvane/plugin_api.h"

extern "C" int orvGetRuntimeProperty(int property, void* value, size_t* size) {
  if (size == nullptr) return ORV_InvalidArgSize;
  if (property == RP_Size) {
    const int64_t count = 4;
    if (value == nullptr || *size < sizeof(count)) return value == nullptr ? ORV_Success : ORV_InvalidArgValue;
    std::memcpy(value, &count, sizeof(count));
    *size = sizeof(count);
    return ORV_Success;
  }
  if (property == RP_Name) {
    static const char kName[] = "lonely";
    if (value == nullptr || *size < sizeof(kName)) return value == nullptr ? ORV_Success : ORV_InvalidArgValue;
    std::memcpy(value, kName, sizeof(kName));
    *size = sizeof(kName);
    return ORV_Success;
  }
  return ORV_InvalidProperty;
}
