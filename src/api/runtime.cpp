#include "orvane/runtime.h"

#include <cstdint>
#include <exception>
#include <string>

#include "device_impl.h"
#include "dynamic_library.h"
#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(RuntimeImpl)

namespace orvane {

namespace detail {

namespace {
constexpr const char* kModule = "runtime";
}  // namespace

RuntimeImpl::RuntimeImpl(Impl base, const std::string& path)
    : Impl(base), path_(path), devices_(std::make_shared<DeviceList>()) {
  loadPlugin();
}

RuntimeImpl::~RuntimeImpl() {
  detachChildren();
  closeDynamicLibrary(library_);
  library_ = nullptr;
}

void RuntimeImpl::loadPlugin() {
  ORV_API_INFO(kModule, "Loading Runtime plugin: {}", path_);
  std::string error;
  library_ = openDynamicLibrary(path_, error);
  if (library_ == nullptr) {
    if (!error.empty())
      ORV_API_ERROR(kModule, "Failed to dlopen plugin: {}", error);
    else
      ORV_API_ERROR(kModule, "Failed to load plugin: {}", path_);
    table_.fill(nullptr);
    return;
  }

  // One slot per entry of the function list, in function-number order.
#define ORV_X_BIND(number, name, params)                                      \
  {                                                                           \
    void* symbol = findDynamicSymbol(library_, #name, error);                 \
    if (!error.empty()) {                                                     \
      ORV_API_WARN(kModule, "Failed to load symbol '{}': {}", #name, error);  \
      symbol = nullptr;                                                       \
    } else {                                                                  \
      ORV_API_INFO(kModule, "Loaded symbol: {} - {}", #name,                  \
                   static_cast<int64_t>(reinterpret_cast<intptr_t>(symbol))); \
    }                                                                         \
    table_[number] = symbol;                                                  \
  }
  ORV_FUNCTION_LIST(ORV_X_BIND)
#undef ORV_X_BIND

  if (table_[RF_orvGetRuntimeProperty] != nullptr && table_[RF_orvGetDeviceProperty] != nullptr) makeDevices();
}

// The runtime's devices: ids 0 to n-1, n being the plugin's RP_Size, at most
// kMaxDevices. Each Device queries the plugin while it is built, before the
// next one. A device that cannot be made (out of memory) ends the list there;
// the runtime keeps the devices made before it.
void RuntimeImpl::makeDevices() {
  try {
    const std::optional<Property> size = getAPIProperty<RF_orvGetRuntimeProperty>(kModule, RP_Size);
    const int64_t* count = size ? std::get_if<int64_t>(&*size) : nullptr;
    // Device ids are 32-bit; a count they cannot number gives no devices.
    if (count == nullptr || *count <= 0 || *count > INT32_MAX) return;
    int32_t made = static_cast<int32_t>(*count);
    if (made > kMaxDevices) {
      ORV_API_WARN(kModule, "{} devices reported; only the first {} are made", made, kMaxDevices);
      made = kMaxDevices;
    }
    devices_->reserve(static_cast<size_t>(made));
    for (int32_t id = 0; id < made; ++id) devices_->push_back(Device(Impl(this, id, 0)));
  } catch (const std::exception& error) {
    try {
      ORV_API_ERROR(kModule, "Failed to make the devices of {}: {}", path_, error.what());
    } catch (...) {
      // Out of memory for the line as well: the runtime still stands.
    }
  }
}

void RuntimeImpl::releaseChildren() {
  for (const Device& device : *devices_)
    if (const std::shared_ptr<DeviceImpl>& impl = device.getImpl()) impl->releaseCommandCopies();
  dropLastFirst(*devices_);
}

Device RuntimeImpl::getDevice(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= devices_->size()) return Device();
  return (*devices_)[static_cast<size_t>(index)];
}

std::optional<Property> RuntimeImpl::getProperty(int property) const {
  if (getId() < 0) return std::nullopt;
  return getAPIProperty<RF_orvGetRuntimeProperty>(kModule, property);
}

RuntimeImpl* findRuntime(const Impl* object) {
  RuntimeImpl* runtime = findAncestor<RuntimeImpl>(object);
  return runtime != nullptr && runtime->getId() >= 0 ? runtime : nullptr;
}

}  // namespace detail

Runtime::Runtime(detail::Impl base, const std::string& path)
    : Object(std::make_shared<detail::RuntimeImpl>(base, path)) {}

Runtime::Runtime(std::shared_ptr<detail::RuntimeImpl> impl) : Object(std::move(impl)) {}

Device Runtime::getDevice(unsigned index) const {
  if (!impl_) return Device();
  return impl_->getDevice(static_cast<int32_t>(index));
}

Objects<Device> Runtime::getDevices() const {
  if (!impl_) return Objects<Device>();
  return Objects<Device>(impl_->getDeviceList());
}

std::optional<Property> Runtime::getProperty(int property) const {
  if (!impl_) return std::nullopt;
  return impl_->getProperty(property);
}

}  // namespace orvane
