// The host library's cost per launch: an empty kernel run through
// Schedule::run beside the plugin's own orvRunSchedule on the same schedule.
// Not a test: run by hand from the build folder.
//   host_bench [repetitions]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace {

double elapsedUs(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void check(int status, const char* what) {
  if (status != ORV_Success) {
    std::fprintf(stderr, "%s failed: %s\n", what, orvGetStatusName(status));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("ORVANE_RUNTIME_PATH", CPURT_DIR, 0);  // a path the caller set wins

  orvane::System system = orvane::getSystem();
  orvane::Device device = system.getRuntime("cpu").getDevice(0);
  if (!device) {
    std::fprintf(stderr, "no \"cpu\" runtime in ORVANE_RUNTIME_PATH\n");
    return 1;
  }
  // The plugin the System opened, for calling its entry point directly.
  void* plugin = dlopen(CPURT_PATH, RTLD_NOW | RTLD_NOLOAD);
  auto run_schedule = plugin ? reinterpret_cast<decltype(&orvRunSchedule)>(dlsym(plugin, "orvRunSchedule")) : nullptr;
  if (!run_schedule) {
    std::fprintf(stderr, "the System did not open %s\n", CPURT_PATH);
    return 1;
  }
  orvane::Library library = device.createLibrary(std::string(BENCH_KERNELS_PATH), 0);
  const auto blocks = static_cast<unsigned>(device.getProp<int64_t>(RP_Size));
  std::printf("processors: %u, repetitions: %d\n", blocks, repetitions);

  for (unsigned width : {1u, 32u}) {
    orvane::Schedule schedule = device.createSchedule(0);
    orvane::Command command = schedule.createCommand(library.getKernel("empty"), 0);
    check(command.finalize({blocks, 1, 1}, {width, 1, 1}, 0), "finalize");
    const int id = orvane::detail::asImpl(schedule.getImpl().get())->getId();
    auto through_host = [&] { check(schedule.run(orvane::Stream(), 0), "Schedule::run"); };
    auto direct = [&] { check(run_schedule(id, ORV_InvalidObject, 0), "orvRunSchedule"); };
    for (int i = 0; i < std::max(2, repetitions / 10); ++i) through_host(), direct();  // warm-up
    // Alternating, so both see the same machine.
    std::vector<double> host_us, own_us;
    for (int i = 0; i < repetitions; ++i) {
      host_us.push_back(elapsedUs(through_host));
      own_us.push_back(elapsedUs(direct));
    }
    const double host = median(host_us), own = median(own_us);
    std::printf(
        "empty launch, %u blocks, block.x %2u   Schedule::run %8.2f us   orvRunSchedule %8.2f us   host cost "
        "%6.2f us\n",
        blocks, width, host, own, host - own);
    schedule.release();
  }
  library.release();
  dlclose(plugin);
  return 0;
}
