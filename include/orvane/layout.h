#pragma once
// A buffer's element type and shape, stored exactly as the plugin record.

#include "orvane/export.h"
#include "orvane/plugin_api.h"

namespace orvane {

// Same storage as orv_buffer_layout; passed by value to plugins wherever the
// record is expected.
struct ORVANE_EXPORT Layout : orv_buffer_layout {
  // All fields 0.
  Layout();
  // Copies the first `count` extents (read only during the call) and derives
  // the strides in elements, first dimension fastest; entries from `count`
  // on are 0. Throws std::invalid_argument when `count` is above 8, or when
  // `extents` is null for a count above 0.
  Layout(unsigned long long* extents, unsigned count, unsigned dataType);
  // The record as it is; nothing is checked.
  Layout(const orv_buffer_layout& record);
};

static_assert(sizeof(Layout) == sizeof(orv_buffer_layout), "Layout has the storage of the plugin record");

}  // namespace orvane
