#pragma once

#include <optional>

#include "orvane/event.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT EventImpl : public Impl {
 public:
  EventImpl(Impl base, int tag) : Impl(base), tag_(tag) {}

  // ORV_InvalidObject without a call when no runtime is above the event.
  int releaseAPI() override;

  int signal(int value) const;
  int wait(int value) const;
  std::optional<Property> getProperty(int property) const;

 private:
  // Kept in the object's layout; nothing reads it.
  [[maybe_unused]] int tag_;
};

}  // namespace detail
}  // namespace orvane
