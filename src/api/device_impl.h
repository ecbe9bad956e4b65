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

  // Releases the buffers its commands' slots copied here (see
  // releaseCommandCopies), then drops the child handles (buffers, events,
  // schedules, streams, libraries; each list last first); nothing else is
  // released in the plugin.
  void releaseChildren() override;
  void childReleased(const Impl* child) override;
  // Releases the copies that the commands of this device's schedules made
  // for their slots.
  void releaseCommandCopies();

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

  const std::shared_ptr<Objects<Buffer>::List>& getBufferList() const { return buffers_.shared(); }
  const std::shared_ptr<Objects<Library>::List>& getLibraryList() const { return libraries_.shared(); }
  const std::shared_ptr<Objects<Schedule>::List>& getScheduleList() const { return schedules_.shared(); }
  const std::shared_ptr<Objects<Stream>::List>& getStreamList() const { return streams_.shared(); }
  const std::shared_ptr<Objects<Event>::List>& getEventList() const { return events_.shared(); }

 private:
  void attachDeviceInfo();

  Info info_;
  ChildList<Buffer> buffers_;
  ChildList<Library> libraries_;
  ChildList<Schedule> schedules_;
  ChildList<Stream> streams_;
  ChildList<Event> events_;
};

// The first ancestor of `object` that is a DeviceImpl, or null.
ORVANE_EXPORT DeviceImpl* findDevice(const Impl* object);

}  // namespace detail
}  // namespace orvane
