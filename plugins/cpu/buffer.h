#pragma once

#include "orvane/plugin_api.h"

#include <cstdint>

namespace orv::rt {

// One buffer. It owns data when settings has ORV_Settings_OwnMemory;
// otherwise data is the caller's, who keeps it alive while the buffer is used.
struct Buffer {
  void* data = nullptr;
  orv_buffer_layout layout{};
  std::uint64_t size = 0;
  std::uint32_t settings = 0;
};

}  // namespace orv::rt
