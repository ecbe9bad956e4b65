#pragma once

#include "cpu_command.h"
#include "schedule.h"

#include <cstdint>

namespace orv::rt {

class CpuSchedule : public Schedule<CpuCommand, int, int> {
 public:
  CpuSchedule(int device, unsigned settings) : Schedule(device, settings) {}
  ~CpuSchedule() override = default;

  // Runs the commands in order; stops at the first failure and returns it.
  // Bit value 2 in the schedule's or the run's settings times the run.
  int run(int stream, unsigned settings) override;
  int release() override { return Schedule::release(); }

  // Whole milliseconds of the last completed timed run; 0 before any.
  float getTime() const;

 private:
  std::int64_t start_ns_ = 0;
  std::int64_t end_ns_ = 0;
};

}  // namespace orv::rt
