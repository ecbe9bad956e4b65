/*
 * Implements the buffer handle and the state behind it. A Buffer forwards each call to a shared
 * BufferImpl, so copies of a handle see the same size and host pointer, and an empty handle
 * answers with a null, zero or error value. The impl answers type, size and shape from its own
 * fields; the data address, other properties, copies, device fills and the release go to the
 * plugin of the runtime found through its parents. Whether a device made the buffer is settled at
 * construction and decides which calls may go that far.
 */
#include "orvane/buffer.h"

#include <cstring>
#include <string>

#include "buffer_impl.h"
#include "device_impl.h"
#include "orvane/log.h"
#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(BufferImpl)

namespace orvane {

namespace {
constexpr const char* kModule = "buffer";
}  // namespace

namespace detail {

// The base is built first, so findDevice can already follow the parent link. The host pointer is
// stored as given; its bytes are not copied.
BufferImpl::BufferImpl(Impl base, const Layout& layout, const char* host)
    : Impl(base), layout_(layout), host_(host), madeOnDevice_(findDevice(this) != nullptr) {
  // A layout the size cannot be computed for has been refused by the
  // creating call already; the buffer then holds 0 bytes.
  layoutByteSize(layout_, sizeBytes_);
}

std::optional<Property> BufferImpl::getProperty(int property) const {
  switch (property) {
    case RP_Type:
      return Property(std::string("buffer"));
    case RP_Size:
      return Property(static_cast<int64_t>(sizeBytes_));
    case RP_Shape: {
      // Capping the rank keeps the range inside dims. A layout of rank 2 with dims 4 and 3 gives
      // the list 4, 3.
      const uint32_t rank = layout_.rank <= ORV_MAX_RANK ? layout_.rank : ORV_MAX_RANK;
      return Property(std::vector<int64_t>(layout_.dims, layout_.dims + rank));
    }
    default:
      if (!onDevice()) return std::nullopt;
      return getAPIProperty<RF_orvGetBufferProperty>(findRuntime(this), kModule, property, getId());
  }
}

void* BufferImpl::getDataPtr() const {
  // The address is the plugin's RP_Value, not host_. A missing value, or one held as another type
  // than int64_t, gives null.
  const std::optional<Property> value =
      getAPIProperty<RF_orvGetBufferProperty>(findRuntime(this), kModule, RP_Value, getId());
  const int64_t* address = value ? std::get_if<int64_t>(&*value) : nullptr;
  return address != nullptr ? reinterpret_cast<void*>(static_cast<intptr_t>(*address)) : nullptr;
}

void BufferImpl::setData(unsigned long long sizeBytes, const char* data) {
  // layout_ is left alone, so the shape reported afterwards is still the one from construction.
  sizeBytes_ = sizeBytes;
  host_ = data;
}

// A device buffer without a runtime above it (the buffer, its device or its
// runtime released or destroyed) logs its line and then gets
// ORV_InvalidObject from the call wrapper, without a plugin call.
int BufferImpl::copyData(void* host, unsigned settings) const {
  if (!onDevice()) {
    ORV_API_ERROR(kModule, "copyData: not supported on host");
    return ORV_InvalidDevice;
  }
  // The direction here is only the log's wording; settings reach the plugin unchanged. A call with
  // 0, as the Python copy makes, logs "device".
  ORV_API_INFO(kModule, "copyData: from {}: {}", settings == ORV_Settings_CopyIn ? "host" : "device", sizeBytes_);
  return runAPIFunction<RF_orvCopyBuffer>(findRuntime(this), kModule, getId(), host, settings);
}

int BufferImpl::fillData(void* value, unsigned size) const {
  if (!onDevice()) {
    ORV_API_INFO(kModule, "fillData: on host: {}", sizeBytes_);
    return ORV_Success;
  }
  ORV_API_INFO(kModule, "fillData: on device: {}", sizeBytes_);
  return runAPIFunction<RF_orvFillBuffer>(findRuntime(this), kModule, getId(), value, size);
}

int BufferImpl::releaseAPI() {
  const RuntimeImpl* runtime = findRuntime(this);
  // With no runtime above the buffer there is no plugin to tell, and the status is 0.
  const int status = runtime != nullptr ? runAPIFunction<RF_orvReleaseBuffer>(runtime, kModule, getId()) : 0;
  sizeBytes_ = 0;
  host_ = nullptr;
  return status;
}

}  // namespace detail

Buffer::Buffer(detail::Impl base, const Layout& layout, const void* host)
    : Object(std::make_shared<detail::BufferImpl>(base, layout, static_cast<const char*>(host))) {}

std::optional<Property> Buffer::getProperty(int property) const {
  // The local shared pointer keeps the impl alive until the call returns, even if this handle is
  // reassigned meanwhile.
  const std::shared_ptr<detail::BufferImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

void* Buffer::getDataPtr() const {
  const std::shared_ptr<detail::BufferImpl> impl = impl_;
  return impl ? impl->getDataPtr() : nullptr;
}

unsigned long long Buffer::getSizeBytes() const {
  const std::shared_ptr<detail::BufferImpl> impl = impl_;
  return impl ? impl->getSizeBytes() : 0;
}

// Returns a reference: for an empty handle to one static layout, otherwise into the impl, where it
// is valid only while some handle keeps that impl. Copy the layout to keep it longer.
const Layout& Buffer::getLayout() const {
  if (!impl_) {
    static const Layout empty;
    return empty;
  }
  return impl_->getLayout();
}

_orv_status Buffer::copy(void* host, unsigned settings) {
  const std::shared_ptr<detail::BufferImpl> impl = impl_;
  // ORV_InvalidBuffer marks an empty handle, unlike the ORV_InvalidDevice that copyData returns
  // for a host buffer.
  if (!impl) return ORV_InvalidBuffer;
  return static_cast<_orv_status>(impl->copyData(host, settings));
}

_orv_status Buffer::fill(void* value, unsigned size) {
  const std::shared_ptr<detail::BufferImpl> impl = impl_;
  if (!impl) return ORV_InvalidBuffer;
  return static_cast<_orv_status>(impl->fillData(value, size));
}

}  // namespace orvane
