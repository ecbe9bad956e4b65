#pragma once

#include "cpu_command.h"
#include "schedule.h"

#include <cstdint>
#include <mutex>

namespace orv::rt {

class CpuSchedule : public Schedule<CpuCommand, int, int> {
 public:
  CpuSchedule(int device, unsigned settings) : Schedule(device, settings) {}
  ~CpuSchedule() override = default;

  // Runs the commands the schedule holds when the run starts, in order;
  // stops at the first failure and returns it. Bit value 2 in the
  // schedule's or the run's settings times the run. A run asked for on one
  // of the plugin's worker threads (kernel code running a schedule) would
  // wait for workers that are all busy: it returns -82 at once.
  int run(int stream, unsigned settings) override;
  int release() override { return Schedule::release(); }

  // Whole milliseconds of the timed run that completed last; 0 before any.
  float getTime() const;

  // The list's lock and the stamps' lock, held across fork by the plugin's
  // fork handlers.
  void lockForFork() const {
    Schedule::lockForFork();
    time_mutex_.lock();
  }
  void unlockAfterFork() const {
    time_mutex_.unlock();
    Schedule::unlockAfterFork();
  }

 private:
  // Guards the two stamps, which runs on several threads at once set.
  mutable std::mutex time_mutex_;
  std::int64_t start_ns_ = 0;
  std::int64_t end_ns_ = 0;
};

}  // namespace orv::rt
