// A tiny runtime plugin that calls itself "twin"; built twice, each copy in a
// folder of its own, so that two runtimes report the same name. Each copy
// tells which one it is through RP_Description of its runtime.

#include <cstring>

#include "orvane/export.h"
#include "orvane/plugin_api.h"

namespace {

int answer(const char* text, void* value, size_t* size) {
  const size_t needed = std::strlen(text) + 1;
  if (value == nullptr) {
    if (size != nullptr) *size = needed;
    return ORV_Success;
  }
  if (size == nullptr) return ORV_InvalidArgSize;
  if (*size < needed) return ORV_InvalidArgValue;
  std::memcpy(value, text, needed);
  *size = needed;
  return ORV_Success;
}

}  // namespace

extern "C" {

ORVANE_EXPORT int orvGetRuntimeProperty(int property, void* value, size_t* size) {
  switch (property) {
    case RP_Name:
      return answer("twin", value, size);
    case RP_Description:
      return answer(ORVANE_TWIN_IDENTITY, value, size);
    case RP_Size: {
      if (value == nullptr) {
        if (size != nullptr) *size = 8;
        return ORV_Success;
      }
      if (size == nullptr) return ORV_InvalidArgSize;
      if (*size < 8) return ORV_InvalidArgValue;
      const int64_t count = 1;
      std::memcpy(value, &count, sizeof(count));
      *size = 8;
      return ORV_Success;
    }
    default:
      return ORV_InvalidProperty;
  }
}

ORVANE_EXPORT int orvGetDeviceProperty(int device, int property, void* value, size_t* size) {
  if (device != 0) return ORV_InvalidDevice;
  if (property == RP_Type) return answer("twin-device", value, size);
  return ORV_InvalidProperty;
}

}  // extern "C"
