// Schedules: creation, properties, runs and release.
#include "cpu_runtime.h"
#include "entry_point.h"
#include "property_answer.h"

#include "orvane/plugin_api.h"

using namespace orv::rt;

extern "C" {

ORVANE_EXPORT int orvCreateSchedule(int device, unsigned settings) {
  return guarded(ORV_InvalidSchedule, [&] {
    CpuRuntime& runtime = getRuntime();
    if (!runtime.isDevice(device)) return int{ORV_InvalidDevice};
    Created<CpuSchedule> created = runtime.create(runtime.schedules, NoStep{}, NoStep{}, device, settings);
    return created.object ? int{created.ref.id} : int{ORV_InvalidSchedule};
  });
}

ORVANE_EXPORT int orvGetScheduleProperty(int schedule, int property, void* value, size_t* size) {
  return guarded(ORV_InvalidSchedule, [&] {
    CPU_INFO("getScheduleProperty {}", static_cast<std::uint32_t>(property));
    CpuRuntime& runtime = getRuntime();
    auto* object = runtime.pool.find<CpuSchedule>(schedule);
    if (!object) return int{ORV_InvalidSchedule};
    PropertyAnswer answer;
    if (property == RP_ElapsedTime)
      answer = PropertyAnswer::real(static_cast<double>(object->getTime()));
    else if (property == RP_Keys)
      answer = PropertyAnswer::list({RP_ElapsedTime});
    return writeProperty(answer, value, size);
  });
}

ORVANE_EXPORT int orvRunSchedule(int schedule, int stream, unsigned settings) {
  return guarded(ORV_InvalidSchedule, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectRef ref;
    auto* object = runtime.pool.find<CpuSchedule>(schedule, &ref);
    // A release from another thread waits for the run to end.
    ObjectPin pin(runtime.pool);
    if (!object || !pin.pin(ref, ObjectKind::Schedule)) return int{ORV_InvalidSchedule};
    return object->run(stream, settings);
  });
}

ORVANE_EXPORT int orvReleaseSchedule(int schedule) {
  return guarded(ORV_InvalidSchedule, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectRef ref;
    auto* object = runtime.pool.find<CpuSchedule>(schedule, &ref);
    // Waits for runs and command creations on the schedule, then for
    // calls on each of its commands.
    if (!object || !runtime.releaseObject(ref, ObjectKind::Schedule)) return int{ORV_InvalidSchedule};
    for (CpuCommand* command : object->commands()) {
      // A command whose id cannot be given back (no memory for the
      // free list) stays alive rather than leave its id dangling.
      bool released = false;
      try {
        released = runtime.pool.release(command->ref(), ObjectKind::Command);
      } catch (...) {
      }
      if (released) runtime.commands.destroy(command);
    }
    object->release();
    runtime.schedules.destroy(object);
    return int{ORV_Success};
  });
}

}  // extern "C"
