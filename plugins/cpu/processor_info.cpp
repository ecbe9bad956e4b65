/*
 * Gathers the host's processor facts from cpuinfo, or just a count from the standard library when
 * cpuinfo does not initialise. The environment override is applied last, over whichever count was
 * found. Architecture names are looked up later, on request.
 */
#include "processor_info.h"
#include "processor_names.h"

#include "cpu_log.h"

#include "platform/cpu_features.h"

#include <cpuinfo.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace orv::rt {

namespace {

constexpr unsigned long kMostProcessors = 4096;

// A count that is no number from 1 to kMostProcessors is ignored with a
// warning: the detected count stays.
bool processorCountOverride(std::uint32_t* out) {
  const char* text = std::getenv("ORVANE_CPU_PROCESSOR_COUNT");
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoul reports overflow through errno and leaves it alone on success, so a stale value would
  // get a good count refused.
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  // strtoul takes "-1" for the largest value, which the bound refuses.
  if (errno != 0 || *end != '\0' || value == 0 || value > kMostProcessors) {
    CPU_WARN("ORVANE_CPU_PROCESSOR_COUNT '{}' is not a count from 1 to {}; using the detected count {}", text,
             kMostProcessors, *out);
    return false;
  }
  *out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

std::string ProcessorInfo::architecture(std::uint32_t processor) const {
  // The bound is cpuinfo's own count, as the override may exceed it: with 8 detected and 16 set,
  // processor 12 is "unknown".
  if (!detected || processor >= cpuinfo_get_processors_count()) return "unknown";
  const cpuinfo_processor* info = cpuinfo_get_processor(processor);
  if (!info || !info->core) return "unknown";
  return uarchName(info->core->uarch);
}

ProcessorInfo detectProcessors() {
  ProcessorInfo info;
  info.detected = cpuinfo_initialize();
  if (info.detected) {
    info.count = cpuinfo_get_processors_count();
    const cpuinfo_processor* first = cpuinfo_get_processor(0);
    if (first && first->core) info.vendor = vendorName(first->core->vendor);
  } else {
    unsigned os_count = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell.
    info.count = os_count == 0 ? 1 : os_count;
  }
  info.sme2 = platform::reportsSme2();
  processorCountOverride(&info.count);
  return info;
}

}  // namespace orv::rt
