#pragma once

#include <cstdint>

namespace orv::rt {

// Names of cpuinfo's vendor and microarchitecture values; "unknown" for a
// value that names neither.
const char* vendorName(std::uint32_t vendor);
const char* uarchName(std::uint32_t uarch);

}  // namespace orv::rt
