#pragma once
// A block of device memory described by a layout, or a host buffer of the
// System, which has no plugin object.

#include <optional>

#include "orvane/export.h"
#include "orvane/layout.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(BufferImpl)

class ORVANE_EXPORT Buffer : public Object<detail::BufferImpl> {
 public:
  Buffer() = default;
  // Keeps a copy of `layout` and the pointer `host`, which it does not own;
  // the byte size is fixed here. Only devices and the System make buffers.
  Buffer(detail::Impl base, const Layout& layout, const void* host);

  // RP_Type ("buffer"), RP_Size (bytes) and RP_Shape are answered locally;
  // other properties by the plugin, none for a host buffer.
  std::optional<Property> getProperty(int property) const override;
  // The plugin's data address of the buffer; null for a host buffer, a
  // buffer whose device was released, or when the plugin does not answer.
  void* getDataPtr() const;
  // 0 for an empty handle and after release.
  unsigned long long getSizeBytes() const;
  // The creation layout; all fields 0 for an empty handle. The reference
  // stays valid while this handle holds the buffer.
  const Layout& getLayout() const;

  // Copies between `host` and the buffer: ORV_Settings_CopyIn copies host
  // memory in, its absence copies the buffer out (the plugin decides).
  // ORV_InvalidDevice for a host buffer, ORV_InvalidBuffer for an empty
  // handle, ORV_InvalidObject once its device or runtime has been released
  // or destroyed.
  _orv_status copy(void* host, unsigned settings);
  // Fills the buffer with the `size`-byte pattern at `value` (read during
  // the call). A host buffer is left as it is and gives ORV_Success;
  // ORV_InvalidBuffer for an empty handle, ORV_InvalidObject once its device
  // or runtime has been released or destroyed.
  _orv_status fill(void* value, unsigned size);
};

}  // namespace orvane
