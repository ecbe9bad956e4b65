#pragma once
// What the exit programs share: a scale launch over a small buffer on the CPU
// plugin, made in main and used after main has returned.

#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace exit_programs {

// A command that doubles every value of its buffer, with the handles that
// keep it: held by a global or by a thread that outlives main.
struct ScaleLaunch {
  orvane::Runtime runtime;
  orvane::Device device;
  orvane::Library library;
  orvane::Buffer buffer;
  orvane::Schedule schedule;
  orvane::Command command;
  std::vector<float> values = std::vector<float>(64, 1.0f);

  // Makes everything; exits with status 2 when something cannot be made.
  void make() {
    runtime = orvane::getSystem().getRuntime("cpu");
    device = runtime.getDevice(0);
    library = device.createLibrary(std::string(EXIT_PROGRAMS_SCALE_KERNEL), 0);
    unsigned long long dims[] = {values.size()};
    buffer = device.createBuffer(orvane::Layout(dims, 1, ORV_DataType_F32), values.data(), 0);
    schedule = device.createSchedule(0);
    command = schedule.createCommand(library.getKernel("scale"), 0);
    const float factor = 2.0f;
    if (!command || command.setArgument<orvane::Buffer>(0, buffer, "data", 0) != ORV_Success ||
        command.setArgument<float>(1, factor, "factor", ORV_DataType_F32) != ORV_Success ||
        command.finalize({16, 1, 1}, {4, 1, 1}, 0) != ORV_Success)
      std::exit(2);
  }

  // One run. A run that reports success must have doubled the buffer; after
  // main, a run may also be refused with a status. Exits with status 3 when
  // the buffer is wrong.
  int run() {
    std::vector<float> before(values.size());
    if (buffer.copy(before.data(), 0) != ORV_Success) return schedule.run(orvane::Stream(), 0);
    const int status = schedule.run(orvane::Stream(), 0);
    std::vector<float> after(values.size());
    if (status == ORV_Success && buffer.copy(after.data(), 0) == ORV_Success)
      for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != 2.0f * before[i]) std::_Exit(3);
    return status;
  }
};

}  // namespace exit_programs
