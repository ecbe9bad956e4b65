#include "orvane/device.h"

#include <utility>

#include "buffer_impl.h"
#include "device_impl.h"
#include "catalog.h"
#include "event_impl.h"
#include "library_impl.h"
#include "orvane/device_info.h"
#include "orvane/log.h"
#include "orvane/names.h"
#include "runtime_impl.h"
#include "schedule_impl.h"
#include "stream_impl.h"

ORVANE_DEFINE_IMPL(DeviceImpl)

namespace orvane {

namespace {

constexpr const char* kModule = "device";

}  // namespace

namespace detail {

DeviceImpl::DeviceImpl(Impl base) : Impl(base) { attachDeviceInfo(); }

// Joins three properties into a tag and looks up the device's info by it. Values "v", "t" and "a"
// give "v-t-a", which matches a file named v-t-a.json, since the lookup key is the file name up to
// its last dot. On failure info_ stays empty and the device is still constructed.
void DeviceImpl::attachDeviceInfo() {
  // All three are asked, whatever the earlier answers.
  const std::optional<Property> vendor = getProperty(RP_Vendor);
  const std::optional<Property> type = getProperty(RP_Type);
  const std::optional<Property> architecture = getProperty(RP_Architecture);
  // Null here means that the property is missing or is not a string; the check below treats both
  // alike.
  const auto* vendorText = vendor ? std::get_if<std::string>(&*vendor) : nullptr;
  const auto* typeText = type ? std::get_if<std::string>(&*type) : nullptr;
  const auto* architectureText = architecture ? std::get_if<std::string>(&*architecture) : nullptr;
  if (vendorText == nullptr || typeText == nullptr || architectureText == nullptr) {
    ORV_API_WARN(kModule, "device tag properties not found");
    return;
  }
  const std::string tag = *vendorText + "-" + *typeText + "-" + *architectureText;
  ORV_API_INFO(kModule, "device tag: {}", tag);
  // The first successful lookup in the process scans the folders; files added later are not seen.
  Info info = lookupDeviceInfo(tag);
  if (info)
    info_ = std::move(info);
  else
    ORV_API_WARN(kModule, "device properties not found");
}

void DeviceImpl::releaseChildren() {
  releaseCommandCopies();
  buffers_.clear();
  events_.clear();
  schedules_.clear();
  streams_.clear();
  libraries_.clear();
}

void DeviceImpl::releaseCommandCopies() {
  for (const Schedule& schedule : schedules_.entries())
    if (const std::shared_ptr<ScheduleImpl>& impl = schedule.getImpl()) impl->releaseCommandCopies();
}

void DeviceImpl::childReleased(const Impl* child) {
  if (dynamic_cast<const BufferImpl*>(child) != nullptr)
    buffers_.countRelease();
  else if (dynamic_cast<const ScheduleImpl*>(child) != nullptr)
    schedules_.countRelease();
  else if (dynamic_cast<const LibraryImpl*>(child) != nullptr)
    libraries_.countRelease();
  else if (dynamic_cast<const StreamImpl*>(child) != nullptr)
    streams_.countRelease();
  else if (dynamic_cast<const EventImpl*>(child) != nullptr)
    events_.countRelease();
}

std::optional<Property> DeviceImpl::getProperty(int property) const {
  return getAPIProperty<RF_orvGetDeviceProperty>(findRuntime(this), kModule, property, getId());
}

namespace {

// Creation calls go to the device's own parent, which is its runtime, while
// that runtime is not released.
const RuntimeImpl* ownRuntime(const Impl* device) {
  // A null result makes runAPIFunction answer ORV_InvalidObject without a call, so creating on a
  // device whose runtime is released yields an object with that code as its id.
  const auto* runtime = dynamic_cast<const RuntimeImpl*>(device->getParent());
  return runtime != nullptr && runtime->getId() >= 0 ? runtime : nullptr;
}

}  // namespace

Buffer DeviceImpl::createBuffer(const Layout& layout, const void* host, unsigned settings) {
  const Layout adjusted = layoutForCreation(layout, settings);
  const unsigned kept = settings & ORV_Settings_BufferKept;
  unsigned long long bytes = 0;
  // A record the plugin could not size (or would read past its eight
  // dimensions for) never reaches it.
  const int result = layoutByteSize(adjusted, bytes)
                         ? runAPIFunction<RF_orvCreateBuffer>(ownRuntime(this), kModule, getId(), adjusted,
                                                              const_cast<void*>(host), kept)
                         : static_cast<int>(ORV_InvalidArgValue);
  Buffer buffer(Impl(this, result, kept), adjusted, host);
  buffers_.append(buffer);
  return buffer;
}

Buffer DeviceImpl::copyBuffer(Buffer source, unsigned settings) {
  const std::shared_ptr<BufferImpl>& from = source.getImpl();
  if (!from) {
    Buffer buffer(Impl(this, ORV_InvalidBuffer, settings), Layout(), nullptr);
    buffers_.append(buffer);
    return buffer;
  }
  const unsigned merged = settings | (from->getSettings() & ~unsigned{ORV_Settings_Placed});
  const Layout& layout = from->getLayout();
  void* data = from->getDataPtr();
  unsigned long long bytes = 0;
  const int result = layoutByteSize(layout, bytes)
                         ? runAPIFunction<RF_orvCreateBuffer>(ownRuntime(this), kModule, getId(), layout, data, merged)
                         : static_cast<int>(ORV_InvalidArgValue);
  Buffer buffer(Impl(this, result, merged), layout, data);
  buffers_.append(buffer);
  return buffer;
}

Library DeviceImpl::createLibrary(void* data, unsigned long size, unsigned settings) {
  const int result = runAPIFunction<RF_orvCreateLibrary>(ownRuntime(this), kModule, getId(), data,
                                                         static_cast<size_t>(size), settings);
  Library library(Impl(this, result, settings));
  libraries_.append(library);
  return library;
}

Library DeviceImpl::createLibrary(const std::string& path, unsigned settings) {
  const int result =
      runAPIFunction<RF_orvCreateLibraryFromFile>(ownRuntime(this), kModule, getId(), path.c_str(), settings);
  Library library(Impl(this, result, settings));
  libraries_.append(library);
  return library;
}

Library DeviceImpl::loadLibrary(Info catalog, const std::string& name) {
  const std::optional<Property> architecture = getProperty(RP_Architecture);
  const auto* architectureText = architecture ? std::get_if<std::string>(&*architecture) : nullptr;
  // Without an architecture nothing can match: the catalog is not read.
  LibraryInfo found = architectureText ? findCatalogLibrary(catalog, name, *architectureText) : LibraryInfo();
  if (found.architecture.empty()) {
    ORV_API_ERROR(kModule, "library not found: {}", name);
    return Library();
  }
  const int result =
      runAPIFunction<RF_orvCreateLibrary>(ownRuntime(this), kModule, getId(), static_cast<void*>(found.image.data()),
                                          static_cast<size_t>(found.image.size()), 0u);
  Library library(Impl(this, result, 0), std::move(found.info));
  libraries_.append(library);
  return library;
}

Stream DeviceImpl::createStream(unsigned settings) {
  const int result = runAPIFunction<RF_orvCreateStream>(ownRuntime(this), kModule, getId(), 0);
  Stream stream(Impl(this, result, settings));
  streams_.append(stream);
  return stream;
}

Event DeviceImpl::createEvent(_orv_event_type type, unsigned settings) {
  const int result = runAPIFunction<RF_orvCreateEvent>(ownRuntime(this), kModule, getId(), type, settings);
  Event event(Impl(this, result, settings), 1);
  events_.append(event);
  return event;
}

Schedule DeviceImpl::createSchedule(unsigned settings) {
  const int result = runAPIFunction<RF_orvCreateSchedule>(ownRuntime(this), kModule, getId(), settings);
  Schedule schedule(Impl(this, result, settings));
  schedules_.append(schedule);
  return schedule;
}

DeviceImpl* findDevice(const Impl* object) { return findAncestor<DeviceImpl>(object); }

}  // namespace detail

// Constructing a Device is not free: DeviceImpl queries the plugin and looks up the device info.
Device::Device(detail::Impl base) : Object(std::make_shared<detail::DeviceImpl>(base)) {}

std::optional<Property> Device::getProperty(int property) const {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

Info Device::getInfo() const {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->getInfo() : Info();
}

Buffer Device::createBuffer(const Layout& layout, const void* host, unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  // An empty Buffer means that this handle has no device; a creation that failed gives a non-empty
  // one with an error id.
  return impl ? impl->createBuffer(layout, host, settings) : Buffer();
}

Buffer Device::copyBuffer(Buffer source, unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->copyBuffer(std::move(source), settings) : Buffer();
}

Library Device::createLibrary(void* data, unsigned long size, unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->createLibrary(data, size, settings) : Library();
}

Library Device::createLibrary(const std::string& path, unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->createLibrary(path, settings) : Library();
}

Library Device::loadLibrary(Info catalog, const std::string& name) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->loadLibrary(std::move(catalog), name) : Library();
}

Stream Device::createStream(unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->createStream(settings) : Stream();
}

Event Device::createEvent(_orv_event_type type, unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->createEvent(type, settings) : Event();
}

Schedule Device::createSchedule(unsigned settings) {
  const std::shared_ptr<detail::DeviceImpl> impl = impl_;
  return impl ? impl->createSchedule(settings) : Schedule();
}

Objects<Buffer> Device::getBuffers() const {
  // Built from the shared pointer to the device's list; no elements are copied here.
  return impl_ ? Objects<Buffer>(impl_->getBufferList()) : Objects<Buffer>();
}
Objects<Library> Device::getLibraries() const {
  return impl_ ? Objects<Library>(impl_->getLibraryList()) : Objects<Library>();
}
Objects<Schedule> Device::getSchedules() const {
  return impl_ ? Objects<Schedule>(impl_->getScheduleList()) : Objects<Schedule>();
}
Objects<Stream> Device::getStreams() const {
  return impl_ ? Objects<Stream>(impl_->getStreamList()) : Objects<Stream>();
}
Objects<Event> Device::getEvents() const { return impl_ ? Objects<Event>(impl_->getEventList()) : Objects<Event>(); }

}  // namespace orvane
