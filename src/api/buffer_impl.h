#pragma once

#include <optional>

#include "orvane/buffer.h"
#include "orvane/layout.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

// The byte size of a layout by the rule of orvane/layout_size.h, which the
// plugin and the Python module share. False, with `out_bytes` 0, for a rank
// above 8 or a size that does not fit 64 bits.
ORVANE_EXPORT bool layoutByteSize(const orv_buffer_layout& layout, unsigned long long& out_bytes);

// The layout a buffer is made with: its own data type, or the element type
// in the settings' low bits when it has none.
Layout layoutForCreation(const Layout& layout, unsigned settings);

class ORVANE_EXPORT BufferImpl : public Impl {
 public:
  BufferImpl(Impl base, const Layout& layout, const char* host);

  // Clears the size and the host pointer whatever the plugin answers. A
  // device buffer stays one, reaching no plugin: other handles of it get
  // ORV_InvalidObject from copy and fill, not a host buffer's answers.
  int releaseAPI() override;

  std::optional<Property> getProperty(int property) const;
  void* getDataPtr() const;
  void* getVoidData() const { return const_cast<char*>(host_); }
  void setData(unsigned long long sizeBytes, const char* data);
  int copyData(void* host, unsigned settings) const;
  int fillData(void* value, unsigned size) const;

  unsigned long long getSizeBytes() const { return sizeBytes_; }
  const Layout& getLayout() const { return layout_; }
  // True for a buffer made by a device, also once the buffer or that device
  // has been released or destroyed (it then reaches no plugin).
  bool onDevice() const { return madeOnDevice_; }

 private:
  unsigned long long sizeBytes_ = 0;
  Layout layout_;
  const char* host_ = nullptr;
  // Kept apart from the parent link, which a destroyed device cuts.
  bool madeOnDevice_ = false;
};

}  // namespace detail
}  // namespace orvane
