// The layout record: its constructors, the layout a buffer is made with and
// its byte size.
#include "orvane/layout.h"

#include <stdexcept>
#include <string>

#include "buffer_impl.h"
#include "orvane/layout_size.h"
#include "orvane/names.h"

namespace orvane {

Layout::Layout() : orv_buffer_layout{} {}

Layout::Layout(const orv_buffer_layout& record) : orv_buffer_layout(record) {}

Layout::Layout(unsigned long long* extents, unsigned count, unsigned dataType) : orv_buffer_layout{} {
  // The record holds eight dimensions; nothing may be written past them.
  if (count > ORV_MAX_RANK)
    throw std::invalid_argument("Layout: rank " + std::to_string(count) + " is above " + std::to_string(ORV_MAX_RANK));
  if (count > 0 && extents == nullptr) throw std::invalid_argument("Layout: no dims for rank " + std::to_string(count));
  data_type = dataType;
  rank = count;
  if (count == 0) return;
  dims[0] = extents[0];
  strides[0] = 1;
  for (unsigned i = 1; i < count; ++i) {
    dims[i] = extents[i];
    strides[i] = strides[i - 1] * dims[i - 1];
  }
}

namespace detail {

Layout layoutForCreation(const Layout& layout, unsigned settings) {
  Layout adjusted = layout;
  if (orvGetDataType(adjusted.data_type) == 0 && orvGetDataType(settings) != 0)
    adjusted.data_type = orvGetDataType(settings);
  return adjusted;
}

bool layoutByteSize(const orv_buffer_layout& layout, unsigned long long& out_bytes) {
  uint64_t bytes = 0;
  const bool sized = orv_layout_size_bytes(layout, &bytes);
  out_bytes = bytes;
  return sized;
}

}  // namespace detail
}  // namespace orvane
