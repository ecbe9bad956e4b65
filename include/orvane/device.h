#pragma once
// One compute device of a runtime plugin, and the factory of everything that
// lives on it.

#include <optional>
#include <string>

#include "orvane/buffer.h"
#include "orvane/event.h"
#include "orvane/export.h"
#include "orvane/info.h"
#include "orvane/layout.h"
#include "orvane/library.h"
#include "orvane/object.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"
#include "orvane/schedule.h"
#include "orvane/stream.h"

namespace orvane {

ORVANE_DECLARE_IMPL(DeviceImpl)

// Every creating method returns a handle also when the plugin fails: its id
// is then the plugin's status and the handle tests false. Failed handles are
// listed like valid ones. An empty Device gives empty handles, fresh empty
// lists, an empty Info and no property values, without calling the plugin.
class ORVANE_EXPORT Device : public Object<detail::DeviceImpl> {
 public:
  Device() = default;
  // Asks the plugin for the device's vendor, type and architecture and
  // attaches the device information of that tag. Only runtimes make devices.
  explicit Device(detail::Impl base);

  std::optional<Property> getProperty(int property) const override;
  // A handle sharing the device information; empty when the device tag was
  // incomplete or not in the database.
  Info getInfo() const;

  // A buffer of `layout`'s shape over `host` (not owned; null for none). A
  // layout without an element type takes it from the low five bits of
  // `settings` (ORV_Settings_DataType); only ORV_Settings_BufferKept of
  // `settings` reaches the plugin and is kept. A layout whose rank is above 8
  // or whose byte size does not fit 64 bits gives a buffer with id
  // ORV_InvalidArgValue, without a plugin call.
  Buffer createBuffer(const Layout& layout, const void* host, unsigned settings);
  // A buffer on this device with the source's layout, made from the source's
  // data address; the source (on any device) keeps its own buffer. The new
  // buffer keeps `settings` merged with the source's (its
  // ORV_Settings_Placed cleared). An empty source gives a buffer with id
  // ORV_InvalidBuffer, without a plugin call.
  Buffer copyBuffer(Buffer source, unsigned settings);
  // From an image in memory; `data` is read only during the call.
  Library createLibrary(void* data, unsigned long size, unsigned settings);
  // From a file; `path` is read only during the call.
  Library createLibrary(const std::string& path, unsigned settings);
  // The library `name` built for this device's architecture, from a catalog
  // loaded by the System; an empty Library, not listed, when the catalog has
  // no match. A catalog without "Libraries", or whose document is not an
  // object, throws the JSON library's error.
  Library loadLibrary(Info catalog, const std::string& name);
  // The plugin gets flags 0; `settings` are only kept.
  Stream createStream(unsigned settings);
  Event createEvent(_orv_event_type type, unsigned settings);
  Schedule createSchedule(unsigned settings);

  // Live views of the device's child lists.
  Objects<Buffer> getBuffers() const;
  Objects<Library> getLibraries() const;
  Objects<Schedule> getSchedules() const;
  Objects<Stream> getStreams() const;
  Objects<Event> getEvents() const;
};

}  // namespace orvane
