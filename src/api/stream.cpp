/*
 * Releases a stream and answers its property queries through the plugin of the runtime above it.
 */
#include "orvane/stream.h"

#include "runtime_impl.h"
#include "stream_impl.h"

ORVANE_DEFINE_IMPL(StreamImpl)

namespace orvane {

namespace {
constexpr const char* kModule = "stream";
}  // namespace

namespace detail {

int StreamImpl::releaseAPI() { return runAPIFunction<RF_orvReleaseStream>(findRuntime(this), kModule, getId()); }

std::optional<Property> StreamImpl::getProperty(int property) const {
  // Once the stream has lost its runtime, findRuntime gives null and the result is empty, with no
  // plugin call.
  return getAPIProperty<RF_orvGetStreamProperty>(findRuntime(this), kModule, property, getId());
}

}  // namespace detail

Stream::Stream(detail::Impl base) : Object(std::make_shared<detail::StreamImpl>(base)) {}

std::optional<Property> Stream::getProperty(int property) const {
  const std::shared_ptr<detail::StreamImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

}  // namespace orvane
