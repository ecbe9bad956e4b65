#pragma once
// The bound plugin and the call wrappers through which every implementation
// object reaches plugin code.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/device.h"
#include "orvane/log.h"
#include "orvane/names.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"
#include "orvane/runtime.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT RuntimeImpl : public Impl {
 public:
  using DeviceList = Objects<Device>::List;

  // The most devices one runtime makes. A plugin reporting more gets the
  // first 1,024 and a warning line: each device costs plugin queries and
  // host memory, and a count of 2^31-1 took gigabytes before the process
  // ran out of memory. Real runtimes report a handful.
  static constexpr int32_t kMaxDevices = 1024;

  // Opens `path`, binds the plugin functions and makes the devices.
  RuntimeImpl(Impl base, const std::string& path);
  // Closes the plugin file. Children that outlive the runtime lose their
  // parent link before that, so none can call into a closed plugin.
  ~RuntimeImpl() override;
  RuntimeImpl(const RuntimeImpl&) = delete;
  RuntimeImpl& operator=(const RuntimeImpl&) = delete;

  // Releases the buffers the devices' commands copied for their slots, then
  // drops the device handles, last first; nothing else is released in the
  // plugin.
  void releaseChildren() override;

  // The listed device at `index`, or an empty Device.
  Device getDevice(int index) const;
  const std::shared_ptr<DeviceList>& getDeviceList() const { return devices_; }
  // Empty once the runtime is released.
  std::optional<Property> getProperty(int property) const;

  const std::string& getPath() const { return path_; }
  bool isLoaded() const { return library_ != nullptr; }
  // The bound address of function N, null for an empty slot.
  void* getFunction(int function) const {
    return function >= 0 && function < ORV_FUNCTION_CNT ? table_[function] : nullptr;
  }

  // Calls function N with the object id first and `args` after it. An empty
  // slot gives ORV_InvalidDevice after an error line; a negative result is
  // logged with the function's and the status's names and returned
  // unchanged. Lines carry `module` as their module column.
  template <int N, class... Args>
  int runAPIFunction(const char* module, int objectId, Args... args) const;

  // Asks property function N for `property`, with the object id first when
  // one is given (none only for the runtime-property function). Empty for an
  // empty slot or a failed query, silently; empty with an error line for a
  // kind the host does not read.
  template <int N, class... ObjectId>
  std::optional<Property> getAPIProperty(const char* module, int property, ObjectId... objectId) const;

 private:
  void loadPlugin();
  void makeDevices();

  std::string path_;
  void* library_ = nullptr;
  std::array<void*, ORV_FUNCTION_CNT> table_{};
  std::shared_ptr<DeviceList> devices_;
};

// The first ancestor of `object` that is a RuntimeImpl, or null when the
// parent chain ends first (host buffers, anything under a released or
// destroyed object) or that runtime has been released: the System still
// lists a released runtime, but nothing under it may reach its plugin.
ORVANE_EXPORT RuntimeImpl* findRuntime(const Impl* object);

// Null-safe forms of the wrappers: without a runtime, ORV_InvalidObject or
// an empty value, with no call and no log line.
template <int N, class... Args>
int runAPIFunction(const RuntimeImpl* runtime, const char* module, int objectId, Args... args) {
  if (runtime == nullptr) return ORV_InvalidObject;
  return runtime->template runAPIFunction<N>(module, objectId, args...);
}

template <int N, class... ObjectId>
std::optional<Property> getAPIProperty(const RuntimeImpl* runtime, const char* module, int property,
                                       ObjectId... objectId) {
  if (runtime == nullptr) return std::nullopt;
  return runtime->template getAPIProperty<N>(module, property, objectId...);
}

// ---------------------------------------------------------------------------

template <int N, class... Args>
int RuntimeImpl::runAPIFunction(const char* module, int objectId, Args... args) const {
  static_assert(N >= 0 && N < ORV_FUNCTION_CNT, "a plugin function number");
  using Function = typename orv_function_traits<N>::type;
  const auto function = reinterpret_cast<Function>(table_[N]);
  if (function == nullptr) {
    ORV_API_ERROR(module, "{}: API not present", orvGetFuncName(N));
    return ORV_InvalidDevice;
  }
  const int result = function(objectId, args...);
  if (result < 0) {
    const char* status = orvGetStatusName(result);
    // A plugin may return a status the list does not name.
    if (*status != '\0')
      ORV_API_ERROR(module, "{}: {}", orvGetFuncName(N), status);
    else
      ORV_API_ERROR(module, "{}: status {}", orvGetFuncName(N), result);
  }
  return result;
}

template <int N, class... ObjectId>
std::optional<Property> RuntimeImpl::getAPIProperty(const char* module, int property, ObjectId... objectId) const {
  static_assert(N >= 0 && N < ORV_FUNCTION_CNT, "a plugin function number");
  static_assert(sizeof...(ObjectId) <= 1, "at most one object id");
  using Function = typename orv_function_traits<N>::type;
  const auto function = reinterpret_cast<Function>(table_[N]);
  if (function == nullptr) return std::nullopt;

  const int kind = property >= 0 && property < ORV_PROPERTY_CNT ? orv_property_type_map[property] : -1;
  switch (kind) {
    case ORV_PT_Int:
    case ORV_PT_Flt: {
      unsigned char value[8] = {};
      size_t size = sizeof(value);
      if (function(objectId..., property, value, &size) < 0) return std::nullopt;
      if (kind == ORV_PT_Int) {
        int64_t number;
        std::memcpy(&number, value, sizeof(number));
        ORV_API_INFO(module, "{}: {} = {}", orvGetFuncName(N), orvGetPropName(property), number);
        return Property(number);
      }
      double number;
      std::memcpy(&number, value, sizeof(number));
      ORV_API_INFO(module, "{}: {} = {}", orvGetFuncName(N), orvGetPropName(property), number);
      return Property(number);
    }
    case ORV_PT_Str: {
      // Zeroed whole: a plugin need not terminate the text, and what it
      // leaves unwritten must not be read as part of it.
      char text[256] = {};
      size_t size = sizeof(text);
      if (function(objectId..., property, text, &size) < 0) return std::nullopt;
      std::string value(text, strnlen(text, sizeof(text)));
      ORV_API_INFO(module, "{}: {} = {}", orvGetFuncName(N), orvGetPropName(property), value);
      return Property(std::move(value));
    }
    case ORV_PT_IntVec: {
      constexpr size_t kCapacity = 1024;
      int64_t values[kCapacity] = {};
      size_t size = sizeof(values);
      if (function(objectId..., property, values, &size) < 0) return std::nullopt;
      // A plugin may report more than it could have written.
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size / sizeof(int64_t), kCapacity));
      ORV_API_INFO(module, "{}: {} ({} elements)", orvGetFuncName(N), orvGetPropName(property), count);
      return Property(std::vector<int64_t>(values, values + count));
    }
    default:
      ORV_API_ERROR(module, "{}: Unknown property type for - {}", orvGetFuncName(N), orvGetPropName(property));
      return std::nullopt;
  }
}

}  // namespace detail
}  // namespace orvane
