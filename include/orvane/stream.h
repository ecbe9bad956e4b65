#pragma once
// A plugin stream, on which schedules run.

#include <optional>

#include "orvane/export.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(StreamImpl)

class ORVANE_EXPORT Stream : public Object<detail::StreamImpl> {
 public:
  Stream() = default;
  // Only devices make streams.
  explicit Stream(detail::Impl base);

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
