// The plugin's entry points called from several host threads at once, from
// kernel code and from a child of fork, on an injected processor count of 8.
// Kernels here never wait at the barrier, so the tests also run under
// ThreadSanitizer (which does not follow fibers).
#include "child_process.h"
#include "cpu_plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using orv_test::CpuPlugin;

// A forked child leaves its parent's workers behind on purpose, and ends
// without the test's teardown: what they hold is no leak of the child's.
static bool in_forked_child = false;
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return in_forked_child ? 1 : 0; }

namespace {

constexpr int kInvalidCommand = -82;

// Same layout as the run_schedule kernel's request.
struct RunRequest {
  int (*run)(int schedule, int stream, unsigned settings);
  int schedule;
};

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(p.handle, nullptr) << dlerror();
    library = p.orvCreateLibraryFromFile(0, path().c_str(), 0);
    ASSERT_GT(library, 0);
    schedule = p.orvCreateSchedule(0, 0);
    ASSERT_GT(schedule, 0);
  }
  void TearDown() override {
    EXPECT_EQ(p.orvReleaseSchedule(schedule), 0);
    p.orvReleaseLibrary(library);
  }

  static std::string path() { return orv_test::kernelLibrary("orv_launch_kernels"); }

  // A command of kernel_name on sched, with each scalar at its index.
  int command(int sched, const char* kernel_name, std::vector<void*> scalars, orv_dim3 grid, orv_dim3 block) {
    int kernel = p.orvGetKernel(library, kernel_name);
    int cmd = p.orvCreateCommand(sched, kernel, 0);
    if (cmd <= 0) return cmd;
    for (unsigned i = 0; i < scalars.size(); ++i)
      if (p.orvSetCommandScalar(cmd, i, scalars[i], "s", 0) != 0) return -1;
    return p.orvFinalizeCommand(cmd, grid, block, 0) == 0 ? cmd : -1;
  }

  // Tasks of a launch of `blocks` blocks: every task calls the kernel
  // block.x times, also one with an empty run.
  std::int32_t tasksFor(std::int64_t blocks) {
    std::int64_t processors = 0;
    size_t size = sizeof processors;
    EXPECT_EQ(p.orvGetDeviceProperty(0, RP_Size, &processors, &size), 0);
    return static_cast<std::int32_t>(std::min(blocks, processors));
  }

  CpuPlugin& p = CpuPlugin::get();
  int library = -1;
  int schedule = -1;
};

TEST_F(Threads, CommandsCreatedOnOneScheduleFromManyThreadsAllRun) {
  constexpr int kThreads = 8, kPerThread = 500;
  std::int32_t counter = 0;
  std::atomic<int> failures{0};
  int kernel = p.orvGetKernel(library, "count");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        int cmd = p.orvCreateCommand(schedule, kernel, 0);
        if (cmd <= 0 || p.orvSetCommandScalar(cmd, 0, &counter, "c", 0) != 0 ||
            p.orvFinalizeCommand(cmd, {1, 1, 1}, {1, 1, 1}, 0) != 0)
          ++failures;
      }
    });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures.load(), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(__atomic_load_n(&counter, __ATOMIC_RELAXED), kThreads * kPerThread) << "one call per command";
}

TEST_F(Threads, CommandsCreatedDuringRunsWaitForTheNextRun) {
  std::int32_t counter = 0;
  ASSERT_GT(command(schedule, "count", {&counter}, {4, 1, 1}, {1, 1, 1}), 0);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread runner([&] {
    while (!done.load())
      if (p.orvRunSchedule(schedule, 0, 0) != 0) ++failures;
  });
  std::vector<std::thread> creators;
  for (int t = 0; t < 3; ++t)
    creators.emplace_back([&] {
      for (int i = 0; i < 40; ++i)
        if (command(schedule, "count", {&counter}, {1, 1, 1}, {1, 1, 1}) <= 0) ++failures;
    });
  for (auto& creator : creators) creator.join();
  done = true;
  runner.join();
  EXPECT_EQ(failures.load(), 0);
  std::int32_t before = __atomic_load_n(&counter, __ATOMIC_RELAXED);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(__atomic_load_n(&counter, __ATOMIC_RELAXED) - before, tasksFor(4) + 3 * 40);
}

TEST_F(Threads, KernelLookupRacingLibraryReleaseFindsTheKernelOrNoLibrary) {
  // A library nothing else holds open, so that each release unmaps it.
  const std::string noop = orv_test::kernelLibrary("orv_noop_kernels");
  constexpr int kRounds = 300;
  std::atomic<int> current{-1};
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0}, found{0};
  auto lookUp = [&] {
    while (!done.load()) {
      int kernel = p.orvGetKernel(current.load(), "noop");
      if (kernel > 0) {
        ++found;
        p.orvReleaseKernel(kernel);
      } else if (kernel != ORV_InvalidProgram) {
        ++unexpected;
      }
    }
  };
  std::vector<std::thread> lookups;
  for (int t = 0; t < 4; ++t) lookups.emplace_back(lookUp);
  for (int round = 0; round < kRounds; ++round) {
    int lib = p.orvCreateLibraryFromFile(0, noop.c_str(), 0);
    current = lib;
    std::this_thread::sleep_for(std::chrono::microseconds(round % 2 ? 0 : 20));
    if (p.orvReleaseLibrary(lib) != 0) ++unexpected;
  }
  done = true;
  for (auto& lookup : lookups) lookup.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(found.load(), 0) << "some lookups met a library that was open";
}

TEST_F(Threads, FinalizeDuringRunsGivesEachRunOneGeometry) {
  std::int32_t faults[2] = {0, 0};
  int cmd = command(schedule, "check_geometry", {faults}, {8, 1, 1}, {2, 1, 1});
  ASSERT_GT(cmd, 0);
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, unexpected{0};
  std::thread finalizer([&] {
    // Valid geometries and one whose block.x is above the limit.
    const orv_dim3 shapes[][2] = {
        {{8, 1, 1}, {2, 1, 1}}, {{2, 1, 1}, {4, 1, 1}}, {{1, 1, 1}, {5000, 1, 1}}, {{3, 2, 1}, {1, 1, 1}}};
    for (unsigned i = 0; !done.load(); ++i) {
      const auto& shape = shapes[i % 4];
      if (p.orvFinalizeCommand(cmd, shape[0], shape[1], 0) != 0) ++unexpected;
    }
  });
  for (int run = 0; run < 400; ++run) {
    int status = p.orvRunSchedule(schedule, 0, 0);
    if (status == kInvalidCommand)
      ++refused;
    else if (status != 0)
      ++unexpected;
  }
  done = true;
  finalizer.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(__atomic_load_n(&faults[0], __ATOMIC_RELAXED), 0) << "calls that saw another run's geometry";
  EXPECT_GT(__atomic_load_n(&faults[1], __ATOMIC_RELAXED), 0);
}

TEST_F(Threads, TimedRunsFromManyThreadsReportOneRunsTime) {
  int timed = p.orvCreateSchedule(0, ORV_Settings_Timed);
  float ms = 2.0f;
  ASSERT_GT(command(timed, "nap", {&ms}, {1, 1, 1}, {1, 1, 1}), 0);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, outside{0};
  std::thread reader([&] {
    while (!done.load()) {
      double elapsed = -1;
      size_t size = sizeof elapsed;
      if (p.orvGetScheduleProperty(timed, RP_ElapsedTime, &elapsed, &size) != 0) ++failures;
      double bound = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (elapsed < 0 || elapsed > bound) ++outside;
    }
  });
  std::vector<std::thread> runners;
  for (int t = 0; t < 8; ++t)
    runners.emplace_back([&] {
      for (int run = 0; run < 10; ++run)
        if (p.orvRunSchedule(timed, 0, 0) != 0) ++failures;
    });
  for (auto& runner : runners) runner.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(outside.load(), 0) << "an elapsed time no single run took";
  double elapsed = 0;
  size_t size = sizeof elapsed;
  ASSERT_EQ(p.orvGetScheduleProperty(timed, RP_ElapsedTime, &elapsed, &size), 0);
  EXPECT_GE(elapsed, 2.0) << "the last run napped 2 ms";
  EXPECT_EQ(p.orvReleaseSchedule(timed), 0);
}

TEST_F(Threads, KernelRunningAScheduleGets82OnEveryWorker) {
  int inner = p.orvCreateSchedule(0, 0);
  std::int32_t counter = 0;
  ASSERT_GT(command(inner, "count", {&counter}, {1, 1, 1}, {1, 1, 1}), 0);
  RunRequest request{p.orvRunSchedule, inner};
  // More blocks than workers: every worker runs the kernel at once.
  std::vector<std::int32_t> results(24, 1);
  ASSERT_GT(command(schedule, "run_schedule", {&request, results.data()}, {24, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  for (std::size_t block = 0; block < results.size(); ++block) EXPECT_EQ(results[block], kInvalidCommand) << block;
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(p.orvRunSchedule(inner, 0, 0), 0) << "the host thread still runs it";
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(p.orvReleaseSchedule(inner), 0);
}

// Same layout as the call_release kernel's request.
struct ReleaseRequest {
  int (*release)(int id);
  int id;
};

// Kernel code releasing what its own launch holds (its buffer argument, its
// library, the schedule that runs it) would wait for its own launch to end:
// each release is refused with the kind's status, and the host releases
// the object once the launch is over.
TEST_F(Threads, KernelCodeCannotReleaseWhatItsLaunchHolds) {
  constexpr int kBlocks = 12;
  std::vector<std::int32_t> results(kBlocks, 1);
  int buffer = p.createBytes(nullptr, 64, 0);
  ASSERT_GT(buffer, 0);
  struct Case {
    const char* what;
    int (*release)(int);
    int id;
    int status;
  } cases[] = {
      {"buffer", p.orvReleaseBuffer, buffer, ORV_InvalidBuffer},
      {"library", p.orvReleaseLibrary, library, ORV_InvalidLibrary},
      {"schedule", p.orvReleaseSchedule, schedule, ORV_InvalidSchedule},
  };
  for (const Case& row : cases) {
    ReleaseRequest request{row.release, row.id};
    int run = p.orvCreateSchedule(0, 0);
    int kernel = p.orvGetKernel(library, "call_release");
    int cmd = p.orvCreateCommand(row.id == schedule ? schedule : run, kernel, 0);
    ASSERT_GT(cmd, 0) << row.what;
    ASSERT_EQ(p.orvSetCommandScalar(cmd, 0, &request, "r", 0), 0);
    ASSERT_EQ(p.orvSetCommandScalar(cmd, 1, results.data(), "s", 0), 0);
    ASSERT_EQ(p.orvSetCommandArgument(cmd, 2, buffer, "b", 0), 0);
    ASSERT_EQ(p.orvFinalizeCommand(cmd, {kBlocks, 1, 1}, {1, 1, 1}, 0), 0);
    EXPECT_EQ(p.orvRunSchedule(row.id == schedule ? schedule : run, 0, 0), 0) << row.what;
    for (int block = 0; block < kBlocks; ++block) EXPECT_EQ(results[block], row.status) << row.what << " " << block;
    EXPECT_EQ(p.orvReleaseSchedule(run), 0);
  }
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0) << "the host thread still releases it";
}

// Forked children: the parent's workers do not exist there.
struct ForkCase {
  const char* name;
  bool parent_launches;  // the parent's workers have run a launch before the fork
  bool child_launches;
};

class Fork : public Threads, public ::testing::WithParamInterface<ForkCase> {};

using orv_test::waitForChild;

TEST_P(Fork, ChildRunsKernelsAndExits) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not support threads started after a multi-threaded fork";
#endif
  const ForkCase& row = GetParam();
  const std::int32_t calls = tasksFor(16) * 2;
  std::int32_t counter = 0;
  ASSERT_GT(command(schedule, "count", {&counter}, {16, 1, 1}, {2, 1, 1}), 0);
  if (row.parent_launches) {
    ASSERT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
    ASSERT_EQ(counter, calls);
  }
  const std::int32_t before = counter;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    in_forked_child = true;
    int code = 0;
    if (row.child_launches) {
      for (int run = 0; run < 2; ++run)
        if (p.orvRunSchedule(schedule, 0, 0) != 0) code = 2;
      if (counter != before + 2 * calls) code = 3;
    }
    // A normal exit: the runtime is destroyed in the child too.
    std::exit(code);
  }
  EXPECT_EQ(waitForChild(child), 0)
      << "2: a run failed, 3: wrong call count, 1000: hung, below 0: killed by that signal";
  EXPECT_EQ(counter, before) << "the child's calls are its own";
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0) << "the parent's workers still run";
  EXPECT_EQ(counter, before + calls);
}

INSTANTIATE_TEST_SUITE_P(Children, Fork,
                         ::testing::Values(ForkCase{"LaunchesAfterParentLaunched", true, true},
                                           ForkCase{"LaunchesBeforeParentLaunched", false, true},
                                           ForkCase{"OnlyExits", true, false}),
                         [](const ::testing::TestParamInfo<ForkCase>& row) { return row.param.name; });

// Forks while other threads are inside plugin calls: timed launches that
// hold a schedule, a library and a buffer, creations and releases that take
// the id pool and the allocation pools, and settings and reads that take the
// locks of the launched command and its schedule. Whatever those threads
// held at the fork, the child finds free: it sets, reads, creates, launches
// and releases, also the objects the launches held, and exits.
TEST_F(Threads, ForkWhileAnotherThreadCallsThePluginLeavesTheChildEveryLockFree) {
  // Neither sanitizer's runtime is sound across such a fork: ThreadSanitizer
  // crashes in the parent, and AddressSanitizer's allocator keeps a lock
  // another thread held, so the child can hang in its first allocation.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own fork handling crashes while other threads run through the fork";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator can be left locked in the child";
#endif
  constexpr int kForks = 100;
  std::int32_t shared_counter = 0;
  const int buffer = p.createBytes(nullptr, 64, 0);
  ASSERT_GT(buffer, 0);
  const int shared = command(schedule, "count", {&shared_counter}, {16, 1, 1}, {2, 1, 1});
  ASSERT_GT(shared, 0);
  ASSERT_EQ(p.orvSetCommandArgument(shared, 1, buffer, "b", 0), 0);
  const int kernel = p.orvGetKernel(library, "count");
  ASSERT_GT(kernel, 0);

  // The launched command set again as it was, and its schedule's time read:
  // each under that object's lock.
  constexpr unsigned kTimed = 2;
  const auto touch = [&] {
    double elapsed = 0;
    size_t size = sizeof elapsed;
    return p.orvSetCommandScalar(shared, 0, &shared_counter, "s", 0) == 0 &&
           p.orvFinalizeCommand(shared, {16, 1, 1}, {2, 1, 1}, 0) == 0 &&
           p.orvGetScheduleProperty(schedule, RP_ElapsedTime, &elapsed, &size) == 0;
  };
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread caller([&] {
    while (!done.load()) {
      if (p.orvRunSchedule(schedule, 0, kTimed) != 0) ++failures;
      const int own = p.orvCreateSchedule(0, 0);
      if (own <= 0 || p.orvCreateCommand(own, kernel, 0) <= 0 || p.orvReleaseSchedule(own) != 0) ++failures;
      const int scratch = p.createBytes(nullptr, 64, 0);
      if (scratch <= 0 || p.orvReleaseBuffer(scratch) != 0) ++failures;
    }
  });

  // 1 to 6: which call failed in the child; 1000: it hung and was killed.
  const auto child_work = [&]() -> int {
    if (!touch()) return 1;
    const int own = p.orvCreateSchedule(0, 0);
    if (own <= 0) return 2;
    const int scratch = p.createBytes(nullptr, 64, 0);
    if (scratch <= 0) return 3;
    std::int32_t counter = 0;
    if (command(own, "count", {&counter}, {4, 1, 1}, {1, 1, 1}) <= 0 || p.orvRunSchedule(own, 0, 0) != 0 ||
        counter != tasksFor(4))
      return 4;
    if (p.orvReleaseSchedule(schedule) != 0 || p.orvReleaseBuffer(buffer) != 0) return 5;
    if (p.orvReleaseSchedule(own) != 0 || p.orvReleaseBuffer(scratch) != 0) return 6;
    return 0;
  };
  std::thread setter([&] {
    while (!done.load())
      if (!touch()) ++failures;
  });
  int forked = 0;
  for (; forked < kForks; ++forked) {
    const pid_t child = fork();
    if (child < 0) break;
    if (child == 0) {
      in_forked_child = true;
      std::exit(child_work());
    }
    const int status = waitForChild(child, std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << "child " << forked;
    if (status != 0) break;
  }
  done = true;
  caller.join();
  setter.join();
  EXPECT_EQ(forked, kForks);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

}  // namespace
