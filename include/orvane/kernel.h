#pragma once
// One entry point of a library, launched by kernel commands.

#include <optional>
#include <string>

#include "orvane/export.h"
#include "orvane/info.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(KernelImpl)

class ORVANE_EXPORT Kernel : public Object<detail::KernelImpl> {
 public:
  Kernel() = default;
  // Only libraries make kernels. `info` is the kernel's catalog entry, or
  // empty.
  Kernel(detail::Impl base, const std::string& name, Info info);

  // A handle sharing the kernel's catalog entry; empty when it has none.
  Info getInfo() const;

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
