// Memory kept per round by a loop that creates a schedule with one command,
// launches it and releases it: through the plugin's C entry points, then the
// same loop through the host library; then, through the host library, one
// create-release loop per kind of object, and the time it takes to release
// many buffers in creation order. Not a test: run by hand from the build
// folder.
//   churn_bench [rounds]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace {

// Resident set size in bytes, from /proc/self/statm.
std::int64_t residentBytes() {
  // The first two fields of statm are total and resident size, both counted in pages, so 2500
  // resident pages of 4096 bytes give 10,240,000. If the file can't be read, both stay 0 and so
  // does the result.
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Only negative values count as errors, so the same test serves plain statuses and calls that
// return an id on success.
void check(int status, const char* what) {
  if (status < 0) {
    std::fprintf(stderr, "%s failed: %s\n", what, orvGetStatusName(status));
    std::exit(1);
  }
}

// Runs round() `warmup` times, then `rounds` times, and reports what the
// second part added to the resident set.
void measure(const char* label, int rounds, const std::function<void()>& round) {
  // 100000 rounds get 1010 warm-up rounds; the added 10 keeps a warm-up even when rounds is below
  // 100.
  const int warmup = rounds / 100 + 10;
  for (int i = 0; i < warmup; ++i) round();
  // Taken after the warm-up, so what the first rounds allocate once and keep isn't charged to the
  // measured ones.
  const std::int64_t before = residentBytes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) round();
  // The clock is read before residentBytes() runs again, which keeps the reading of /proc out of
  // the time per round.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t grown = residentBytes() - before;
  // The growth is signed because the resident set can also shrink. It moves in whole pages, so a
  // small loss per round shows only over many rounds: 819200 bytes over 100000 rounds print as
  // +0.78 MB and +8.2 bytes per round.
  std::printf("%-28s %7d rounds   resident %+8.2f MB   %+8.1f bytes per round   %6.2f us per round\n", label, rounds,
              static_cast<double>(grown) / (1024.0 * 1024.0), static_cast<double>(grown) / rounds,
              seconds * 1e6 / rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, which max turns into 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("ORVANE_RUNTIME_PATH", CPURT_DIR, 0);  // a path the caller set wins

  // RTLD_NOW resolves the plugin's undefined functions here, so a missing one fails at load and
  // not inside a timed loop.
  void* plugin = dlopen(CPURT_PATH, RTLD_NOW);
  if (!plugin) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
// Each local pointer hides the global function of the same name, so the calls below in main go to
// the plugin. The :: is needed because the local name is already in scope in its own initializer.
#define ORV_BIND(fn) auto fn = reinterpret_cast<decltype(&::fn)>(dlsym(plugin, #fn))
  ORV_BIND(orvCreateLibraryFromFile);
  ORV_BIND(orvGetKernel);
  ORV_BIND(orvCreateSchedule);
  ORV_BIND(orvCreateCommand);
  ORV_BIND(orvFinalizeCommand);
  ORV_BIND(orvRunSchedule);
  ORV_BIND(orvReleaseSchedule);
  ORV_BIND(orvReleaseLibrary);
  ORV_BIND(orvGetKernelProperty);
#undef ORV_BIND
  const int library = orvCreateLibraryFromFile(0, BENCH_KERNELS_PATH, 0);
  check(library, "orvCreateLibraryFromFile");
  const int kernel = orvGetKernel(library, "empty");
  check(kernel, "orvGetKernel");
  // Library and kernel are made once outside the loop, leaving only the schedule, its command and
  // the launch in the figure. One block of size 1 without shared memory keeps the launch itself
  // minimal.
  measure("C entry points", rounds, [&] {
    const int schedule = orvCreateSchedule(0, 0);
    check(schedule, "orvCreateSchedule");
    const int command = orvCreateCommand(schedule, kernel, 0);
    check(command, "orvCreateCommand");
    check(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), "orvFinalizeCommand");
    check(orvRunSchedule(schedule, 0, 0), "orvRunSchedule");
    check(orvReleaseSchedule(schedule), "orvReleaseSchedule");
  });
  // Declared outside the loop because the id is looked up once more after its library is gone.
  int lastKernel = 0;
  measure("C entry points: library", rounds, [&] {
    const int loaded = orvCreateLibraryFromFile(0, BENCH_KERNELS_PATH, 0);
    check(loaded, "orvCreateLibraryFromFile");
    lastKernel = orvGetKernel(loaded, "empty");
    check(lastKernel, "orvGetKernel");
    check(orvReleaseLibrary(loaded), "orvReleaseLibrary");
  });
  // The status is printed and not passed to check, so an error for the stale id is shown and
  // doesn't end the run.
  std::printf("last kernel id %d; a kernel of a released library: %s\n", lastKernel,
              orvGetStatusName(orvGetKernelProperty(lastKernel, RP_Name, nullptr, nullptr)));

  orvane::Device device = orvane::getSystem().getRuntime("cpu").getDevice(0);
  if (!device) {
    std::fprintf(stderr, "no \"cpu\" runtime in ORVANE_RUNTIME_PATH\n");
    return 1;
  }
  // Nothing here releases this library, as hostKernel is used again by the loop with arguments.
  orvane::Kernel hostKernel = device.createLibrary(std::string(BENCH_KERNELS_PATH), 0).getKernel("empty");
  measure("host library", rounds, [&] {
    orvane::Schedule schedule = device.createSchedule(0);
    orvane::Command command = schedule.createCommand(hostKernel, 0);
    check(command.finalize({1, 1, 1}, {1, 1, 1}, 0), "Command::finalize");
    check(schedule.run(orvane::Stream(), 0), "Schedule::run");
    schedule.release();
  });

  // One create-release loop per kind; each line should keep no memory.
  const orvane::Layout layout = [] {
    // The 16 elements match data below, which both kinds of buffer are created from.
    unsigned long long dims[] = {16};
    return orvane::Layout(dims, 1, ORV_DataType_F32);
  }();
  float data[16] = {};
  std::int32_t scalar = 0;
  const std::string kernels = BENCH_KERNELS_PATH;
  measure("buffer", rounds, [&] { device.createBuffer(layout, data, 0).release(); });
  measure("host buffer", rounds, [&] { orvane::getSystem().createBuffer(layout, data, 0).release(); });
  measure("schedule", rounds, [&] { device.createSchedule(0).release(); });
  // The schedule is finalized but never run, so this covers binding an argument without a launch.
  measure("schedule with arguments", rounds, [&] {
    orvane::Schedule schedule = device.createSchedule(0);
    orvane::Command command = schedule.createCommand(hostKernel, 0);
    check(command.setArgument(0, scalar, "s", 0), "Command::setArgument");
    check(command.finalize({1, 1, 1}, {1, 1, 1}, 0), "Command::finalize");
    schedule.release();
  });
  measure("library", rounds / 10, [&] { device.createLibrary(kernels, 0).release(); });
  measure("library with a kernel", rounds / 10, [&] {
    orvane::Library loaded = device.createLibrary(kernels, 0);
    // An empty kernel handle carries no status of its own, so a fixed code is handed to check.
    if (!loaded.getKernel("empty")) check(ORV_InvalidKernel, "Library::getKernel");
    loaded.release();
  });
  measure("catalog", rounds, [&] { orvane::getSystem().loadCatalog(kernels).release(); });
  measure("stream", rounds, [&] { device.createStream(0).release(); });
  // Releases in creation order, the order of a cleanup loop over a list.
  const int many = std::max(1, rounds * 4 / 5);
  // Unlike the loops above, this keeps all buffers alive at once, 80000 for 100000 rounds. A
  // release that had to search or shift a list of live objects would show up here as time growing
  // faster than the count.
  const auto releaseInOrder = [&](const char* label, const std::function<orvane::Buffer()>& make) {
    std::vector<orvane::Buffer> made;
    // Reserved before the clock starts, so growth of the vector isn't counted as creation time.
    made.reserve(static_cast<size_t>(many));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < many; ++i) made.push_back(make());
    const auto created = std::chrono::steady_clock::now();
    for (orvane::Buffer& buffer : made) buffer.release();
    const auto released = std::chrono::steady_clock::now();
    std::printf("%-28s %7d made in %6.3f s, released oldest first in %6.3f s\n", label, many,
                std::chrono::duration<double>(created - start).count(),
                std::chrono::duration<double>(released - created).count());
  };
  releaseInOrder("buffers in creation order", [&] { return device.createBuffer(layout, data, 0); });
  releaseInOrder("host buffers in order", [&] { return orvane::getSystem().createBuffer(layout, data, 0); });
  // The loops release what they create, so a count that rises with rounds means that released
  // objects stay listed.
  std::printf(
      "listed under the device: %zu buffers, %zu schedules, %zu libraries, %zu streams; "
      "under the system: %zu host buffers, %zu catalogs\n",
      device.getBuffers().size(), device.getSchedules().size(), device.getLibraries().size(),
      device.getStreams().size(), orvane::getSystem().getBuffers().size(), orvane::getSystem().getCatalogs().size());
  return 0;
}
