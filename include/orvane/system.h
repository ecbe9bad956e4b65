#pragma once
// The root of the object tree: the runtimes found at start-up, the catalogs a
// program loads and the host buffers.

#include <optional>
#include <string>

#include "orvane/buffer.h"
#include "orvane/device.h"
#include "orvane/export.h"
#include "orvane/info.h"
#include "orvane/layout.h"
#include "orvane/object.h"
#include "orvane/property.h"
#include "orvane/runtime.h"

namespace orvane {

ORVANE_DECLARE_IMPL(SystemImpl)

// The System cannot be released. Its lists are not synchronised: one thread
// at a time may change them.
class ORVANE_EXPORT System : Object<detail::SystemImpl> {
 public:
  // Builds the System and discovers the runtimes; the argument has no
  // effect. Use getSystem() instead, which builds the one System.
  explicit System(int);

  // The runtime registered under exactly `name` (the last one found with
  // that name; runtimes without a name are registered under ""), or empty.
  Runtime getRuntime(const std::string& name) const;
  // The runtime at discovery position `index`, or empty.
  Runtime getRuntime(int index) const;

  // Live views of the runtime, catalog and host-buffer lists.
  Objects<Runtime> getRuntimes() const;
  Objects<Info> getCatalogs() const;
  Objects<Buffer> getBuffers() const;

  // Lists an Info over the catalog file at `path`; the file is read at the
  // first query, so a missing file is listed too.
  Info loadCatalog(const std::string& path);
  // A host buffer: the layout and `host` (not owned), no plugin object; its
  // id is its position in the list. A layout without an element type takes
  // it from the low five bits of `settings` (ORV_Settings_DataType); the
  // buffer keeps settings & ORV_Settings_BufferKept.
  // A layout whose rank is above 8 or whose byte size does not fit 64 bits
  // gives a buffer with id ORV_InvalidArgValue.
  Buffer createBuffer(const Layout& layout, const void* host, unsigned settings);
  // `device.copyBuffer(buffer, settings)`: the copy belongs to the device.
  Buffer copyBuffer(Buffer buffer, Device device, unsigned settings);

  // Always empty.
  std::optional<Property> getProperty(int property) const override;

 private:
  // Empty: what getSystem gives when the System cannot be built.
  System() = default;
  friend System getSystem();
};

// The one System, built with its runtimes on the first call (thread-safe)
// and destroyed at process exit. Returns a handle sharing it. Throws
// nothing: when the System cannot be built (out of memory) the handle is
// empty, and the next call tries again.
ORVANE_EXPORT System getSystem();

}  // namespace orvane
