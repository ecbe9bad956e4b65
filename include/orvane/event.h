#pragma once
// A plugin event, signalled and waited on with an integer value.

#include <optional>

#include "orvane/export.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(EventImpl)

class ORVANE_EXPORT Event : public Object<detail::EventImpl> {
 public:
  Event() = default;
  // `tag` is kept and read by nothing; devices pass 1. Only devices make
  // events.
  Event(detail::Impl base, int tag);

  // Forward the id (negative ones included) and the value to the plugin;
  // what a value means and whether a wait blocks is the plugin's.
  // ORV_InvalidEvent for an empty handle.
  _orv_status signal(int value);
  _orv_status wait(int value);

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
