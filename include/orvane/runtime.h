#pragma once
// A runtime plugin bound into the host, and its devices.

#include <optional>
#include <string>

#include "orvane/device.h"
#include "orvane/export.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(RuntimeImpl)

class ORVANE_EXPORT Runtime : public Object<detail::RuntimeImpl> {
 public:
  Runtime() = default;
  // Opens and binds the plugin file at `path` and makes its devices. Only the
  // System's discovery makes runtimes.
  Runtime(detail::Impl base, const std::string& path);
  explicit Runtime(std::shared_ptr<detail::RuntimeImpl> impl);

  // The listed device at `index`; an empty Device when the index, read as a
  // signed 32-bit value, is negative or not below the device count.
  Device getDevice(unsigned index) const;
  // Live view of the device list; a fresh empty list for an empty handle.
  Objects<Device> getDevices() const;

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
