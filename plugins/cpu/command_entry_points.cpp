// Commands: creation into a schedule, arguments and launch geometry.
#include "cpu_runtime.h"
#include "entry_point.h"

#include "orvane/plugin_api.h"

using namespace orv::rt;

// Commands are destroyed with their schedule: each call holds the command (or
// the schedule) it works on, so such a release waits for the call.

extern "C" {

ORVANE_EXPORT int orvCreateCommand(int schedule, int kernel, unsigned settings) {
  return guarded(ORV_InvalidCommand, [&] {
    CpuRuntime& runtime = getRuntime();
    // A release of the schedule waits until the command is in its list.
    ObjectPin pin(runtime.pool);
    auto* owner = pin.find<CpuSchedule>(schedule);
    if (!owner) return int{ORV_InvalidSchedule};
    ObjectRef library;
    void* entry = runtime.pool.lookup(kernel, ObjectKind::Kernel, nullptr, &library);
    if (!entry) return int{ORV_InvalidKernel};

    auto joinSchedule = [owner](CpuCommand* command, ObjectRef ref) {
      command->setRef(ref);
      owner->append(command);
    };
    Created<CpuCommand> created = runtime.create(runtime.commands, NoStep{}, joinSchedule,
                                                 reinterpret_cast<KernelEntry>(entry), settings, &runtime, library);
    return created.object ? int{created.ref.id} : int{ORV_InvalidCommand};
  });
}

ORVANE_EXPORT int orvSetCommandArgument(int command, unsigned index, int buffer, const char* name, unsigned settings) {
  return guarded(ORV_InvalidCommand, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectPin pin(runtime.pool);
    auto* object = pin.find<CpuCommand>(command);
    if (!object) return int{ORV_InvalidCommand};
    // The record may be freed by a release as soon as the pool's lock is
    // given back: its data pointer is taken under it.
    void* data = nullptr;
    ObjectRef ref;
    if (!runtime.pool.readLocked<Buffer>(buffer, [&](const Buffer& record, ObjectRef live) {
          data = record.data;
          ref = live;
        }))
      return int{ORV_InvalidBuffer};
    return object->setArgument(index, data, name, settings, ref);
  });
}

ORVANE_EXPORT int orvSetCommandScalar(int command, unsigned index, void* value, const char* name, unsigned settings) {
  return guarded(ORV_InvalidCommand, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectPin pin(runtime.pool);
    auto* object = pin.find<CpuCommand>(command);
    if (!object) return int{ORV_InvalidCommand};
    return object->setScalar(index, value, name, settings);
  });
}

ORVANE_EXPORT int orvFinalizeCommand(int command, orv_dim3 grid, orv_dim3 block, unsigned sharedMemory) {
  return guarded(ORV_InvalidCommand, [&] {
    CPU_INFO("finalizeCommand {} - {{ {}, {}, {} }} - {{ {}, {}, {} }}", command, grid.x, grid.y, grid.z, block.x,
             block.y, block.z);
    CpuRuntime& runtime = getRuntime();
    ObjectPin pin(runtime.pool);
    auto* object = pin.find<CpuCommand>(command);
    if (!object) return int{ORV_InvalidCommand};
    object->finalize(grid, block, sharedMemory);
    return int{ORV_Success};
  });
}

}  // extern "C"
