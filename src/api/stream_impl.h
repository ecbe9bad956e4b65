#pragma once

#include <optional>

#include "orvane/object.h"
#include "orvane/property.h"
#include "orvane/stream.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT StreamImpl : public Impl {
 public:
  explicit StreamImpl(Impl base) : Impl(base) {}

  // ORV_InvalidObject without a call when no runtime is above the stream.
  int releaseAPI() override;

  std::optional<Property> getProperty(int property) const;
};

}  // namespace detail
}  // namespace orvane
