#pragma once

#include <optional>

#include "orvane/device.h"
#include "orvane/object.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT DeviceImpl : public Impl {
 public:
  explicit DeviceImpl(Impl base);

  std::optional<Property> getProperty(int property) const;
};

}  // namespace detail
}  // namespace orvane
