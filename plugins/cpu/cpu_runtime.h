#pragma once

#include "buffer.h"
#include "cpu_command.h"
#include "cpu_schedule.h"
#include "object_pool.h"
#include "pmr_pool.h"
#include "processor_info.h"
#include "thread_pool.h"

#include <cstdint>

namespace orv::rt {

// Everything the CPU plugin knows, built on the first plugin call and
// destroyed when the plugin is unloaded or the process exits.
class CpuRuntime {
public:
    CpuRuntime();
    ~CpuRuntime();

    CpuRuntime(const CpuRuntime&) = delete;
    CpuRuntime& operator=(const CpuRuntime&) = delete;

    // Whether id names the device.
    bool isDevice(std::int32_t id) const { return pool.kindOf(id) == ObjectKind::Device; }

    Pool<Object, 1024> pool;
    ProcessorInfo processors;
    std::uint32_t processor_count;
    ThreadPool workers;
    SynchronizedPmrPool<Buffer> buffers;
    SynchronizedPmrPool<CpuCommand> commands;
    SynchronizedPmrPool<CpuSchedule> schedules;
};

// The runtime, built by the first caller (thread-safe); throws when it
// cannot be built, and the next call tries again.
CpuRuntime& getRuntime();

} // namespace orv::rt
