#include "cpu_runtime.h"

#include "orvane/log.h"

namespace orv::rt {

namespace {
// Ensures the logger outlives the runtime: statics die in reverse order of
// construction, and the workers log as soon as they start.
ProcessorInfo detectAfterLogger() {
  orvane::LogManager::getInstance();
  return detectProcessors();
}
}  // namespace

CpuRuntime::CpuRuntime()
    : processors(detectAfterLogger()), processor_count(processors.count), workers(processor_count) {
  pool.acquire(Object(std::int64_t{0}), ObjectKind::Device);
}

CpuRuntime::~CpuRuntime() = default;

CpuRuntime& getRuntime() {
  static CpuRuntime runtime;
  return runtime;
}

}  // namespace orv::rt
