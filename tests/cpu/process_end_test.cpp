// How a process that uses the plugin ends: kernel code that calls exit(),
// and a limit on the address space that leaves the workers short. Each case
// runs in a forked child that has not touched the plugin before, so the
// child builds its runtime (and its workers) itself.
#include "child_process.h"
#include "cpu_plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using orv_test::CpuPlugin;

// A child ends without the test's teardown and may leave workers running:
// what they hold is no leak of the child's.
static bool in_forked_child = false;
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return in_forked_child ? 1 : 0; }

namespace {

constexpr int kInvalidCommand = -82;

using orv_test::waitForChild;
constexpr int kHung = orv_test::kChildHung;

// Runs body in a forked child, which exits with body's result.
template <typename Body>
int inChild(std::chrono::seconds limit, Body body) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    in_forked_child = true;
    std::_Exit(body());
  }
  return child < 0 ? kHung : waitForChild(child, limit);
}

// A command of the named kernel of the launch kernels with one scalar
// argument, on a schedule of its own; the schedule, or a failure below -1000.
int prepareLaunch(const char* kernel, void* scalar, orv_dim3 grid, orv_dim3 block) {
  CpuPlugin& p = CpuPlugin::get();
  if (!p.handle) return -1001;
  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_launch_kernels").c_str(), 0);
  if (library <= 0) return -1002;
  int schedule = p.orvCreateSchedule(0, 0);
  if (schedule <= 0) return -1003;
  int command = p.orvCreateCommand(schedule, p.orvGetKernel(library, kernel), 0);
  if (command <= 0) return -1004;
  if (p.orvSetCommandScalar(command, 0, scalar, "s", 0) != 0) return -1005;
  if (p.orvFinalizeCommand(command, grid, block, 0) != 0) return -1006;
  return schedule;
}

// The run's result, or prepareLaunch's failure.
int launchOnce(const char* kernel, void* scalar, orv_dim3 grid, orv_dim3 block) {
  const int schedule = prepareLaunch(kernel, scalar, grid, block);
  return schedule < 0 ? schedule : CpuPlugin::get().orvRunSchedule(schedule, 0, 0);
}

// The address space the process maps now, in bytes.
std::uint64_t mappedBytes() {
  std::ifstream maps("/proc/self/maps");
  std::uint64_t total = 0;
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2) total += end - begin;
  }
  return total;
}

// The status of a process whose kernel code called exit() on a worker.
constexpr int kKernelExitStatus = EXIT_FAILURE;

// Written to by the child's atexit handler, read by the test.
int at_exit_pipe = -1;

struct ExitCase {
  const char* name;
  orv_dim3 grid, block;
};

class KernelExit : public ::testing::TestWithParam<ExitCase> {};

// Kernel code that calls exit() ends the process, with the plugin's status
// (the worker's fiber scheduler keeps the kernel's from exit), and exit's
// handlers run; a single fiber calling it hung before.
TEST_P(KernelExit, EndsTheProcessAndRunsTheExitHandlers) {
  const ExitCase& row = GetParam();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = inChild(std::chrono::seconds(60), [&row, &fds] {
    close(fds[0]);
    at_exit_pipe = fds[1];
    std::atexit([] { (void)!write(at_exit_pipe, "x", 1); });
    std::int32_t code = 7;
    const int schedule = prepareLaunch("exit_with", &code, row.grid, row.block);
    if (schedule < 0) return 20;
    CpuPlugin::get().orvRunSchedule(schedule, 0, 0);
    return 21;  // the launch came back
  });
  close(fds[1]);
  char mark = 0;
  const bool handlers_ran = read(fds[0], &mark, 1) == 1;
  close(fds[0]);
  EXPECT_EQ(status, kKernelExitStatus) << "20: no command, 21: the launch returned, negative: killed by that signal, "
                                       << kHung << ": hung";
  EXPECT_TRUE(handlers_ran);
}

INSTANTIATE_TEST_SUITE_P(Exit, KernelExit,
                         ::testing::Values(ExitCase{"OneFiber", {1, 1, 1}, {1, 1, 1}},
                                           ExitCase{"FourTasksOfFour", {4, 1, 1}, {4, 1, 1}},
                                           ExitCase{"SixtyFourBlocksOfEight", {64, 1, 1}, {8, 1, 1}}),
                         [](const ::testing::TestParamInfo<ExitCase>& row) { return row.param.name; });

// Forks while another thread's first call builds the runtime: each child
// waits for the build and then launches, instead of waiting for ever for a
// build that goes on only in the parent.
TEST(ForkDuringTheFirstCall, ChildFindsTheRuntimeBuilt) {
  // As for the other forks while threads run plugin calls: neither
  // sanitizer's runtime is sound across them.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own fork handling crashes while other threads run through the fork";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator can be left locked in the child";
#endif
  const int status = inChild(std::chrono::seconds(120), [] {
    CpuPlugin& p = CpuPlugin::get();
    if (!p.handle) return 10;
    std::atomic<bool> started{false}, built{false};
    std::thread first([&] {
      started = true;
      std::int64_t processors = 0;
      size_t size = sizeof processors;
      (void)p.orvGetDeviceProperty(0, RP_Size, &processors, &size);
      built = true;
    });
    while (!started.load()) std::this_thread::yield();
    int result = 0;
    for (int forks = 0; !built.load() && result == 0 && forks < 1000; ++forks) {
      const pid_t child = fork();
      if (child == 0) {
        std::int32_t counter = 0;
        std::_Exit(launchOnce("count", &counter, {4, 1, 1}, {1, 1, 1}) == 0 ? 0 : 2);
      }
      result = child < 0 ? 3 : waitForChild(child, std::chrono::seconds(30));
    }
    first.join();
    return result;
  });
  EXPECT_EQ(status, 0) << "2: the child's launch failed, 3: no fork, negative: killed by that signal, " << kHung
                       << ": hung";
}

// Under a limit on the address space, a launch that cannot have its workers,
// their fiber schedulers or its fiber stacks fails with a status, and the
// process goes on: once the limit is lifted, a launch runs.
struct LimitCase {
  const char* name;
  bool prepared;           // the runtime, its workers and the command are made before the limit
  std::uint64_t room_kib;  // address space left above what the child maps
  bool must_fail;          // too little room for the launching thread's fiber scheduler
};

class AddressSpace : public ::testing::TestWithParam<LimitCase> {};

// Under a limit on the address space, a launch that cannot have its workers,
// their fiber schedulers or its fiber stacks fails with a status, and the
// process goes on: once the limit is lifted, a launch runs.
TEST_P(AddressSpace, ShortLimitsGiveAStatusNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than any limit here allows";
#endif
  const LimitCase& row = GetParam();
  const int status = inChild(std::chrono::seconds(120), [&row] {
    CpuPlugin& p = CpuPlugin::get();
    if (!p.handle) return 10;
    std::int32_t counter = 0;
    const orv_dim3 grid{64, 1, 1}, block{8, 1, 1};
    const int schedule = row.prepared ? prepareLaunch("count", &counter, grid, block) : 0;
    if (schedule < 0) return 16;
    const rlimit limit{mappedBytes() + (row.room_kib << 10), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    const int limited = row.prepared ? p.orvRunSchedule(schedule, 0, 0) : launchOnce("count", &counter, grid, block);
    const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &lifted) != 0) return 11;
    // Each call counts once; a launch runs one task per processor at most.
    std::int64_t processors = 0;
    size_t size = sizeof processors;
    if (p.orvGetDeviceProperty(0, RP_Size, &processors, &size) != 0) return 15;
    const std::int32_t calls = static_cast<std::int32_t>(std::min<std::int64_t>(64, processors)) * 8;
    if (limited == 0 && counter != calls) return 12;
    if (limited != 0 && limited != kInvalidCommand && limited > -1000) return 13;
    if (row.must_fail && limited != kInvalidCommand) return 17;
    counter = 0;
    if (launchOnce("count", &counter, grid, block) != 0 || counter != calls) return 14;
    return 0;
  });
  EXPECT_EQ(status, 0) << "12: wrong count, 13: unexpected status, 14: no launch after the limit was lifted, "
                          "15: no processor count, 16: no command, 17: the run did not fail, "
                          "negative: killed by that signal, "
                       << kHung << ": hung";
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpace,
                         ::testing::Values(LimitCase{"NoRoomForTheFirstRun", true, 0, true},
                                           LimitCase{"SixtyFourKiBForTheFirstRun", true, 64, true},
                                           LimitCase{"QuarterMiBForTheFirstRun", true, 256, true},
                                           LimitCase{"OneMiBForTheFirstRun", true, 1024, false},
                                           LimitCase{"FourMiBForTheFirstRun", true, 4096, false},
                                           LimitCase{"NoRoomAtStart", false, 0, false},
                                           LimitCase{"OneMiBAtStart", false, 1024, false},
                                           LimitCase{"SixteenMiBAtStart", false, 16384, false},
                                           LimitCase{"SixtyFourMiBAtStart", false, 65536, false},
                                           LimitCase{"QuarterGiBAtStart", false, 262144, false}),
                         [](const ::testing::TestParamInfo<LimitCase>& row) { return row.param.name; });

}  // namespace
