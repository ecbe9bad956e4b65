#pragma once

#include <cstdint>
#include <string>

namespace orv::rt {

// What the runtime knows of the host processor, gathered once when it is
// built.
struct ProcessorInfo {
  // Processors to run on; at least 1 when detection fails.
  std::uint32_t count = 1;
  // Whether cpuinfo initialised; its getters must not be called otherwise.
  bool detected = false;
  // Vendor of processor 0's core, or "unknown".
  std::string vendor = "unknown";
  // Whether the processor reports the SME2 extension.
  bool sme2 = false;

  // Microarchitecture name of the core of the given processor, or "unknown".
  std::string architecture(std::uint32_t processor) const;
};

// Detects the processor. ORVANE_CPU_PROCESSOR_COUNT, when set to a number
// from 1 to 4096, replaces the detected processor count (tests use it to fix
// the number of workers a launch may use); any other text is ignored with a
// warning line.
ProcessorInfo detectProcessors();

}  // namespace orv::rt
