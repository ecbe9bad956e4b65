#include "device_impl.h"

#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(DeviceImpl)

namespace orvane {

namespace detail {

DeviceImpl::DeviceImpl(Impl base) : Impl(base) {}

std::optional<Property> DeviceImpl::getProperty(int property) const {
  return getAPIProperty<RF_orvGetDeviceProperty>(findRuntime(this), "device", property, getId());
}

}  // namespace detail

Device::Device(detail::Impl base) : Object(std::make_shared<detail::DeviceImpl>(base)) {}

std::optional<Property> Device::getProperty(int property) const {
  if (!impl_) return std::nullopt;
  return impl_->getProperty(property);
}

}  // namespace orvane
