/*
 * Forwards an event's signal, wait, property and release calls to the plugin of the runtime found
 * above it. The public Event checks for an empty implementation, answering ORV_InvalidEvent or no
 * property, and EventImpl makes the plugin call with its id.
 */
#include "orvane/event.h"

#include "event_impl.h"
#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(EventImpl)

namespace orvane {

namespace {
constexpr const char* kModule = "event";
}  // namespace

namespace detail {

int EventImpl::releaseAPI() { return runAPIFunction<RF_orvReleaseEvent>(findRuntime(this), kModule, getId()); }

int EventImpl::signal(int value) const {
  return runAPIFunction<RF_orvSignalEvent>(findRuntime(this), kModule, getId(), value);
}

int EventImpl::wait(int value) const {
  return runAPIFunction<RF_orvWaitEvent>(findRuntime(this), kModule, getId(), value);
}

std::optional<Property> EventImpl::getProperty(int property) const {
  return getAPIProperty<RF_orvGetEventProperty>(findRuntime(this), kModule, property, getId());
}

}  // namespace detail

Event::Event(detail::Impl base, int tag) : Object(std::make_shared<detail::EventImpl>(base, tag)) {}

_orv_status Event::signal(int value) {
  const std::shared_ptr<detail::EventImpl> impl = impl_;
  if (!impl) return ORV_InvalidEvent;
  // The plugin's result is returned as the status unchanged, so its error codes reach the caller.
  return static_cast<_orv_status>(impl->signal(value));
}

_orv_status Event::wait(int value) {
  // The local reference keeps the event's implementation alive for the whole wait, even if this
  // handle is reset meanwhile.
  const std::shared_ptr<detail::EventImpl> impl = impl_;
  if (!impl) return ORV_InvalidEvent;
  return static_cast<_orv_status>(impl->wait(value));
}

std::optional<Property> Event::getProperty(int property) const {
  const std::shared_ptr<detail::EventImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

}  // namespace orvane
