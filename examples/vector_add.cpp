// Launches the vector_add kernel on the CPU runtime end to end: discover the
// runtime, make buffers, load the kernel library, run a schedule, copy back.
// Run it from the build folder, where the CPU plugin sits in runtime_libs/.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/orvane.h"

// Adds two generated float arrays on a device and checks each element against the same sum
// computed on the host. The handles build on one another: the device makes the buffers, library
// and schedule, and the schedule makes the command that ties the kernel to its arguments and grid.
// One finalized command is then run repeatedly for timing, and the result is copied back once.
// Failed setup, a failed run or copy, or a single wrong element gives exit code 1.
int main(int argc, char** argv) {
  const std::string kernel_library = argc > 1 ? argv[1] : VECTOR_ADD_KERNEL;
  constexpr unsigned long long kCount = 1ull << 24;
  // The kernel splits the range evenly over these: 16777216 / 1024 = 16384 elements per block.
  constexpr unsigned kBlocks = 1024;

  orvane::System system = orvane::getSystem();
  orvane::Runtime cpu = system.getRuntime("cpu");
  orvane::Device device = cpu.getDevice(0);
  if (!device) {
    std::fprintf(stderr, "no \"cpu\" runtime found in ORVANE_RUNTIME_PATH (default ./runtime_libs)\n");
    return 1;
  }

  std::vector<float> a(kCount), b(kCount), c(kCount, 0.0f);
  // Values are multiples of 0.5 up to 999 + 3 = 1002, which floats hold exactly, so the final
  // check can use plain inequality.
  for (unsigned long long i = 0; i < kCount; ++i) {
    a[i] = static_cast<float>(i % 1000);
    b[i] = 0.5f * static_cast<float>(i % 7);
  }
  unsigned long long dims[] = {kCount};
  const orvane::Layout layout(dims, 1, ORV_DataType_F32);
  // Settings 0: the plugin allocates its own memory and copies the host data in.
  orvane::Buffer buffer_a = device.createBuffer(layout, a.data(), 0);
  orvane::Buffer buffer_b = device.createBuffer(layout, b.data(), 0);
  orvane::Buffer buffer_c = device.createBuffer(layout, c.data(), 0);

  orvane::Library library = device.createLibrary(kernel_library, 0);
  orvane::Kernel kernel = library.getKernel("vector_add");
  orvane::Schedule schedule = device.createSchedule(2);  // timed runs
  orvane::Command command = schedule.createCommand(kernel, 0);
  // The kernel reads its fourth argument through a const int*, so the count must be passed as an
  // int; 2^24 fits.
  const int count = static_cast<int>(kCount);
  // Indices must follow the kernel's positions 0 to 3; the launch geometry and context arrive
  // after them, at 4 and 5.
  int status = command.setArgument(0, buffer_a, "a", 0);
  status |= command.setArgument(1, buffer_b, "b", 0);
  status |= command.setArgument(2, buffer_c, "c", 0);
  status |= command.setArgument(3, count, "n", ORV_DataType_I32);
  status |= command.finalize(orv_dim3{kBlocks, 1, 1}, orv_dim3{1, 1, 1}, 0);
  if (!buffer_a || !buffer_b || !buffer_c || !library || !kernel || !command || status != ORV_Success) {
    std::fprintf(stderr, "setting up the launch failed (kernel library %s)\n", kernel_library.c_str());
    return 1;
  }

  constexpr int kRuns = 20;
  std::vector<double> wall_us;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    status = schedule.run(orvane::Stream(), 0);
    const auto end = std::chrono::steady_clock::now();
    if (status != ORV_Success) {
      std::fprintf(stderr, "run failed: %s\n", orvGetStatusName(status));
      return 1;
    }
    wall_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(wall_us.begin(), wall_us.end());

  // Settings without ORV_Settings_CopyIn copy out of the buffer; until this succeeds, c still
  // holds its initial zeros.
  if (buffer_c.copy(c.data(), 0) != ORV_Success) {
    std::fprintf(stderr, "copying the result back failed\n");
    return 1;
  }
  unsigned long long wrong = 0;
  for (unsigned long long i = 0; i < kCount; ++i) wrong += c[i] != a[i] + b[i];

  std::printf("vector_add on %s: c = a + b over %llu floats in %u blocks\n",
              device.getProp<std::string>(RP_Architecture).c_str(), kCount, kBlocks);
  // Correct samples are 0, 347 (345 + 0.5 * 4) and 215 (215 + 0).
  std::printf("result: %s (c[0] = %g, c[12345] = %g, c[%llu] = %g)\n", wrong == 0 ? "correct" : "WRONG", c[0],
              c[12345], kCount - 1, c[kCount - 1]);
  std::printf("time: median run %.1f us over %d runs (fastest %.1f us); last timed run %g ms by the plugin\n",
              wall_us[kRuns / 2], kRuns, wall_us[0], schedule.getProp<double>(RP_ElapsedTime));
  return wrong == 0 ? 0 : 1;
}
