#include "cpu_schedule.h"

#include "cpu_log.h"

#include <chrono>

namespace orv::rt {

namespace {
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int CpuSchedule::run(int stream, unsigned settings) {
  bool timed = ((settings_ | settings) & ORV_Settings_Timed) != 0;
  std::int64_t start = timed ? nowNs() : 0;
  for (CpuCommand* command : commands_) {
    CPU_INFO("runCommand - {}", command->number());
    int result = command->runCommand(stream);
    if (result < 0) return result;
  }
  // Stamps are kept only for a run that completed, so the elapsed time
  // always belongs to one run.
  if (timed) {
    std::int64_t end = nowNs();
    start_ns_ = start;
    end_ns_ = end;
  }
  return 0;
}

float CpuSchedule::getTime() const { return static_cast<float>((end_ns_ - start_ns_) / 1000000); }

}  // namespace orv::rt
