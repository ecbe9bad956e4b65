#pragma once
// One compute device of a runtime plugin.

#include <optional>

#include "orvane/export.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(DeviceImpl)

class ORVANE_EXPORT Device : public Object<detail::DeviceImpl> {
 public:
  Device() = default;
  explicit Device(detail::Impl base);

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
