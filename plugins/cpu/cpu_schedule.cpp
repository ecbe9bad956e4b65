#include "cpu_schedule.h"

#include "cpu_log.h"
#include "thread_pool.h"

#include "orvane/plugin_api.h"

#include <chrono>

namespace orv::rt {

namespace {
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int CpuSchedule::run(int stream, unsigned settings) {
  if (ThreadPool::onWorkerThread()) {
    CPU_ERROR("runSchedule: a schedule cannot be run on a worker thread of the plugin (from kernel code)");
    return ORV_InvalidCommand;
  }
  bool timed = ((settings_ | settings) & ORV_Settings_Timed) != 0;
  std::int64_t start = timed ? nowNs() : 0;
  // Commands created during the run are left to later runs.
  const std::size_t count = commandCount();
  for (std::size_t i = 0; i < count; ++i) {
    CpuCommand* command = commandAt(i);
    CPU_INFO("runCommand - {}", command->number());
    int result = command->runCommand(stream);
    if (result < 0) return result;
  }
  // Stamps are kept only for a run that completed, and both under one
  // lock, so the elapsed time always belongs to one run.
  if (timed) {
    std::int64_t end = nowNs();
    std::lock_guard<std::mutex> lock(time_mutex_);
    start_ns_ = start;
    end_ns_ = end;
  }
  return 0;
}

float CpuSchedule::getTime() const {
  std::lock_guard<std::mutex> lock(time_mutex_);
  return static_cast<float>((end_ns_ - start_ns_) / 1000000);
}

}  // namespace orv::rt
