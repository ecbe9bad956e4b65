// A runtime plugin that throws out of its property functions, as a faulty
// plugin may. ORVANE_TEST_THROW says what and from where, as "what:where":
// what is "int", "text" (a const char*) or "std" (std::runtime_error), where
// is "runtime" (orvGetRuntimeProperty) or "device" (orvGetDeviceProperty).
// Unset, it is a plugin "throwing" with one device that answers nothing.

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "orvane/export.h"
#include "orvane/plugin_api.h"

namespace {

void throwIfAskedFrom(const char* where) {
  const char* setting = std::getenv("ORVANE_TEST_THROW");
  if (setting == nullptr) return;
  const std::string text = setting;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.substr(colon + 1) != where) return;
  const std::string what = text.substr(0, colon);
  if (what == "int") throw 7;
  if (what == "text") throw "thrown text";
  if (what == "std") throw std::runtime_error("thrown std::runtime_error");
}

int answer(const void* data, size_t bytes, void* value, size_t* size) {
  if (size == nullptr) return ORV_InvalidArgSize;
  if (value == nullptr || *size < bytes) return value == nullptr ? ORV_Success : ORV_InvalidArgValue;
  std::memcpy(value, data, bytes);
  *size = bytes;
  return ORV_Success;
}

}  // namespace

extern "C" {

ORVANE_EXPORT int orvGetRuntimeProperty(int property, void* value, size_t* size) {
  throwIfAskedFrom("runtime");
  if (property == RP_Size) {
    const int64_t count = 1;
    return answer(&count, sizeof count, value, size);
  }
  if (property == RP_Name) return answer("throwing", sizeof "throwing", value, size);
  return ORV_InvalidProperty;
}

ORVANE_EXPORT int orvGetDeviceProperty(int, int, void*, size_t*) {
  throwIfAskedFrom("device");
  return ORV_InvalidProperty;
}

}  // extern "C"
