#pragma once
// The byte size of a buffer layout: one rule for the host, the plugins and the
// Python module. Inline and unexported, so every library holds its own copy
// and the exported helpers stay as they are.

#include "orvane/plugin_api.h"

// Element count times element bits over 8, a last part byte counted whole
// (three 4-bit elements take two bytes, one takes one); one byte per element
// for a type without a size. False, with *bytes 0, for a rank above 8 or an
// element count or byte size that does not fit 64 bits.
inline bool orv_layout_size_bytes(const orv_buffer_layout& layout, uint64_t* bytes) {
  *bytes = 0;
  if (layout.rank > ORV_MAX_RANK) return false;
  uint64_t count = 1;
  for (uint32_t i = 0; i < layout.rank; ++i)
    if (__builtin_mul_overflow(count, layout.dims[i], &count)) return false;
  const uint32_t type = layout.data_type & ORV_DataType_Mask;
  const uint64_t bits = type >= 1 && type <= sizeof orv_data_type_size_bits / sizeof *orv_data_type_size_bits
                            ? static_cast<uint64_t>(orv_data_type_size_bits[type - 1])
                            : 0;
  if (bits == 0) {
    *bytes = count;
    return true;
  }
  // Each whole group of eight elements takes `bits` bytes; splitting the count
  // so keeps the size exact without a wider intermediate. The rest, fewer
  // than eight elements, is rounded up to whole bytes.
  uint64_t size = 0;
  if (__builtin_mul_overflow(count / 8, bits, &size) || __builtin_add_overflow(size, (count % 8 * bits + 7) / 8, &size))
    return false;
  *bytes = size;
  return true;
}
