#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orvane/buffer.h"
#include "orvane/device.h"
#include "orvane/event.h"
#include "orvane/info.h"
#include "orvane/layout.h"
#include "orvane/library.h"
#include "orvane/object.h"
#include "orvane/property.h"
#include "orvane/schedule.h"
#include "orvane/stream.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT DeviceImpl : public Impl {
 public:
  explicit DeviceImpl(Impl base);

  // Drops the child handles (buffers, events, schedules, streams, libraries;
  // each list last first); nothing is released in the plugin.
  void releaseChildren() override;
  // A released child leaves the list of its kind.
  void dropChild(const Impl* child, const void* releasing) override;

  std::optional<Property> getProperty(int property) const;
  const Info& getInfo() const { return info_; }

  Buffer createBuffer(const Layout& layout, const void* host, unsigned settings);
  Buffer copyBuffer(Buffer source, unsigned settings);
  Library createLibrary(void* data, unsigned long size, unsigned settings);
  Library createLibrary(const std::string& path, unsigned settings);
  Library loadLibrary(Info catalog, const std::string& name);
  Stream createStream(unsigned settings);
  Event createEvent(_orv_event_type type, unsigned settings);
  Schedule createSchedule(unsigned settings);

  const std::shared_ptr<Objects<Buffer>::List>& getBufferList() const { return buffers_; }
  const std::shared_ptr<Objects<Library>::List>& getLibraryList() const { return libraries_; }
  const std::shared_ptr<Objects<Schedule>::List>& getScheduleList() const { return schedules_; }
  const std::shared_ptr<Objects<Stream>::List>& getStreamList() const { return streams_; }
  const std::shared_ptr<Objects<Event>::List>& getEventList() const { return events_; }

 private:
  void attachDeviceInfo();

  Info info_;
  std::shared_ptr<Objects<Buffer>::List> buffers_;
  std::shared_ptr<Objects<Library>::List> libraries_;
  std::shared_ptr<Objects<Schedule>::List> schedules_;
  std::shared_ptr<Objects<Stream>::List> streams_;
  std::shared_ptr<Objects<Event>::List> events_;
};

// The first ancestor of `object` that is a DeviceImpl, or null.
ORVANE_EXPORT DeviceImpl* findDevice(const Impl* object);

}  // namespace detail
}  // namespace orvane
