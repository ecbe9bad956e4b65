/*
 * Answers a kernel's info and property queries: the public handle forwards to its implementation,
 * which reaches the plugin through the runtime above it.
 */
#include "orvane/kernel.h"

#include "kernel_impl.h"
#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(KernelImpl)

namespace orvane {

namespace detail {

std::optional<Property> KernelImpl::getProperty(int property) const {
  // The id is passed last but reaches the plugin function first, ahead of the property number.
  return getAPIProperty<RF_orvGetKernelProperty>(findRuntime(this), "kernel", property, getId());
}

}  // namespace detail

Kernel::Kernel(detail::Impl base, const std::string& name, Info info)
    : Object(std::make_shared<detail::KernelImpl>(base, name, std::move(info))) {}

Info Kernel::getInfo() const {
  const std::shared_ptr<detail::KernelImpl> impl = impl_;
  return impl ? impl->getInfo() : Info();
}

std::optional<Property> Kernel::getProperty(int property) const {
  const std::shared_ptr<detail::KernelImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

}  // namespace orvane
