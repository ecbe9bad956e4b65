// Launches the sample kernels on the CPU runtime end to end: discover the
// runtime, make buffers, load the kernel library, run schedules, copy back,
// and check each result against a plain loop on the host.
// Run it from the build folder, where the CPU plugin sits in runtime_libs/.
//   samples [--quick] [kernel library]
#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(int runs, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

orvane::Buffer vectorBuffer(orvane::Device& device, const std::vector<float>& values) {
  unsigned long long dims[] = {values.size()};
  // Settings 0: the plugin allocates its own memory and copies the host data in.
  return device.createBuffer(orvane::Layout(dims, 1, ORV_DataType_F32), values.data(), 0);
}

// One kernel's launch: a timed schedule holding one command.
class Launch {
 public:
  Launch(orvane::Device& device, orvane::Library& library, const char* kernel)
      : name_(kernel),
        schedule_(device.createSchedule(ORV_Settings_Timed)),
        command_(schedule_.createCommand(library.getKernel(kernel), 0)) {
    if (!command_) fail("creating the command");
  }
  ~Launch() { schedule_.release(); }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  template <typename T>
  Launch& arg(unsigned index, const T& value, unsigned settings = 0) {
    check(command_.setArgument(index, value, "", settings), "setting an argument");
    return *this;
  }

  void finalize(orv_dim3 grid, orv_dim3 block, unsigned shared_bytes) {
    check(command_.finalize(grid, block, shared_bytes), "finalize");
  }

  // The median wall time of `runs` runs, and the plugin's own time of the last.
  double run(int runs, double* plugin_ms) {
    const double wall = medianMs(runs, [&] { check(schedule_.run(orvane::Stream(), 0), "run"); });
    *plugin_ms = schedule_.getProp<double>(RP_ElapsedTime);
    return wall;
  }

 private:
  void check(int status, const char* what) const {
    if (status != ORV_Success) fail(what, orvGetStatusName(status));
  }
  [[noreturn]] void fail(const char* what, const char* status = "failed") const {
    std::fprintf(stderr, "%s: %s: %s\n", name_, what, status);
    std::exit(1);
  }

  const char* name_;
  orvane::Schedule schedule_;
  orvane::Command command_;
};

void copyBack(orvane::Buffer& buffer, std::vector<float>& host) {
  if (buffer.copy(host.data(), 0) != ORV_Success) {
    std::fprintf(stderr, "copying a result back failed\n");
    std::exit(1);
  }
}

// Plugin objects live until they are released, not until their last handle goes.
void release(std::initializer_list<orvane::Buffer> buffers) {
  for (orvane::Buffer buffer : buffers) buffer.release();
}

bool report(const char* kernel, const std::string& what, bool right, double kernel_ms, double plugin_ms,
            double loop_ms) {
  std::printf("%-10s %-44s %s  median %8.2f ms (plugin %3.0f ms)  plain loop %8.2f ms\n", kernel, what.c_str(),
              right ? "correct" : "WRONG  ", kernel_ms, plugin_ms, loop_ms);
  return right;
}

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char text[128];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// c = a + b.
bool vectorAdd(orvane::Device& device, orvane::Library& library, unsigned long long count, int runs) {
  std::vector<float> a(count), b(count), c(count, 0.0f), expected(count);
  for (unsigned long long i = 0; i < count; ++i) {
    a[i] = static_cast<float>(i % 1000);
    b[i] = 0.5f * static_cast<float>(i % 7);
  }
  orvane::Buffer buffer_a = vectorBuffer(device, a), buffer_b = vectorBuffer(device, b),
                 buffer_c = vectorBuffer(device, c);
  const unsigned blocks = 1024;
  Launch launch(device, library, "vector_add");
  launch.arg(0, buffer_a).arg(1, buffer_b).arg(2, buffer_c).arg(3, static_cast<int>(count), ORV_DataType_I32);
  launch.finalize({blocks, 1, 1}, {1, 1, 1}, 0);
  double plugin_ms = 0;
  const double kernel_ms = launch.run(runs, &plugin_ms);
  copyBack(buffer_c, c);
  release({buffer_a, buffer_b, buffer_c});

  const double loop_ms = medianMs(runs, [&] {
    for (unsigned long long i = 0; i < count; ++i) expected[i] = a[i] + b[i];
  });
  return report("vector_add", format("c = a + b, %llu floats, %u blocks x 1", count, blocks), c == expected, kernel_ms,
                plugin_ms, loop_ms);
}

// The sum of n values: one partial sum per block, added up on the host.
bool blockSum(orvane::Device& device, orvane::Library& library, unsigned long long count, int runs) {
  std::vector<float> in(count);
  // Small whole numbers: every partial sum is exact, so any order of adding gives the same total.
  for (unsigned long long i = 0; i < count; ++i) in[i] = static_cast<float>(i % 16);
  const unsigned blocks = 128, width = 64;
  std::vector<float> partial(blocks, 0.0f);
  orvane::Buffer buffer_in = vectorBuffer(device, in), buffer_partial = vectorBuffer(device, partial);
  Launch launch(device, library, "block_sum");
  launch.arg(0, buffer_in).arg(1, buffer_partial).arg(2, static_cast<long long>(count), ORV_DataType_I64);
  launch.finalize({blocks, 1, 1}, {width, 1, 1}, 2 * width * sizeof(float));
  double plugin_ms = 0;
  const double kernel_ms = launch.run(runs, &plugin_ms);
  copyBack(buffer_partial, partial);
  release({buffer_in, buffer_partial});
  double total = 0;
  for (float value : partial) total += value;

  double expected = 0;
  const double loop_ms = medianMs(runs, [&] {
    expected = 0;
    for (float value : in) expected += value;
  });
  return report("block_sum", format("sum of %llu floats, %u blocks x %u", count, blocks, width), total == expected,
                kernel_ms, plugin_ms, loop_ms);
}

// c = a * b, n x n, in tiles staged in shared memory.
bool matmul(orvane::Device& device, orvane::Library& library, unsigned n, int runs) {
  const unsigned tile = 32;
  std::vector<float> a(n * n), b(n * n), c(n * n, 0.0f), expected(n * n);
  // Small whole numbers keep every sum exact whatever the order.
  for (unsigned i = 0; i < n * n; ++i) {
    a[i] = static_cast<float>(i % 3);
    b[i] = static_cast<float>((i / n + 2 * i) % 4);
  }
  orvane::Buffer buffer_a = vectorBuffer(device, a), buffer_b = vectorBuffer(device, b),
                 buffer_c = vectorBuffer(device, c);
  Launch launch(device, library, "matmul");
  launch.arg(0, buffer_a).arg(1, buffer_b).arg(2, buffer_c).arg(3, static_cast<int>(n), ORV_DataType_I32);
  launch.finalize({n / tile, n / tile, 1}, {tile, 1, 1}, 2 * tile * tile * sizeof(float));
  double plugin_ms = 0;
  const double kernel_ms = launch.run(runs, &plugin_ms);
  copyBack(buffer_c, c);
  release({buffer_a, buffer_b, buffer_c});

  const double loop_ms = medianMs(std::min(runs, 3), [&] {
    for (unsigned i = 0; i < n; ++i) {
      float* row = &expected[i * n];
      std::fill(row, row + n, 0.0f);
      for (unsigned k = 0; k < n; ++k)
        for (unsigned j = 0; j < n; ++j) row[j] += a[i * n + k] * b[k * n + j];
    }
  });
  return report("matmul", format("%u x %u floats, %u x %u tiles", n, n, tile, tile), c == expected, kernel_ms,
                plugin_ms, loop_ms);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string kernel_library = SAMPLE_KERNELS;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      kernel_library = argv[i];
  }

  orvane::System system = orvane::getSystem();
  orvane::Device device = system.getRuntime("cpu").getDevice(0);
  if (!device) {
    std::fprintf(stderr, "no \"cpu\" runtime found in ORVANE_RUNTIME_PATH (default ./runtime_libs)\n");
    return 1;
  }
  orvane::Library library = device.createLibrary(kernel_library, 0);
  if (!library) {
    std::fprintf(stderr, "cannot load the kernel library %s\n", kernel_library.c_str());
    return 1;
  }
  std::printf("device: %s, %lld processors\n", device.getProp<std::string>(RP_Architecture).c_str(),
              static_cast<long long>(device.getProp<int64_t>(RP_Size)));

  const int runs = quick ? 3 : 20;
  bool right = vectorAdd(device, library, quick ? 1u << 16 : 1u << 24, runs);
  right &= blockSum(device, library, quick ? 1u << 16 : 1u << 24, runs);
  right &= matmul(device, library, quick ? 64 : 512, quick ? 3 : 5);
  library.release();
  return right ? 0 : 1;
}
