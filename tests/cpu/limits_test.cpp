// Limits of the CPU plugin: what it refuses, with which status, and how a
// kernel that breaks a limit ends. On an injected processor count of 4
// (ORVANE_CPU_PROCESSOR_COUNT, set by ctest).
#include "cpu_plugin.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using orv_test::CpuPlugin;

namespace {

#if !defined(__SANITIZE_THREAD__)
// Memory mappings the process has, and may have.
long mappingCount() {
  std::ifstream maps("/proc/self/maps");
  long count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

long mappingLimit() {
  std::ifstream limit("/proc/sys/vm/max_map_count");
  long value = 0;
  limit >> value;
  return value;
}

// All but about `spare` of the process's mappings, until it is destroyed:
// every other page of one reservation made accessible, so that no two pages
// merge.
class MappingsTaken {
 public:
  explicit MappingsTaken(long spare) {
    const long pages = 2 * (mappingLimit() - mappingCount() - spare) / 2;
    if (pages <= 0) return;
    const long page = sysconf(_SC_PAGESIZE);
    void* base = mmap(nullptr, pages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    bytes_ = pages * page;
    for (long i = 1; i < pages; i += 2)
      if (mprotect(base_ + i * page, page, PROT_READ) != 0) return;
    taken_ = true;
  }
  ~MappingsTaken() {
    if (base_) munmap(base_, bytes_);
  }
  MappingsTaken(const MappingsTaken&) = delete;
  MappingsTaken& operator=(const MappingsTaken&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  char* base_ = nullptr;
  std::size_t bytes_ = 0;
  bool taken_ = false;
};
#endif

// What an attempt works with: the launch kernels' library and a counter
// buffer that the count kernel adds to once per call.
struct Env {
  CpuPlugin& p = CpuPlugin::get();
  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_launch_kernels").c_str(), 0);
  std::vector<std::int32_t> counter = std::vector<std::int32_t>(1, 0);
  int counter_buffer = p.createBytes(counter.data(), sizeof(std::int32_t), 2);

  ~Env() {
    p.orvReleaseBuffer(counter_buffer);
    p.orvReleaseLibrary(library);
  }

  // One run of the kernel, which takes the counter as its argument 0, in a
  // schedule of its own.
  int run(const char* kernel, orv_dim3 grid, orv_dim3 block) {
    int schedule = p.orvCreateSchedule(0, 0);
    if (schedule < 0) return schedule;
    int status = p.orvCreateCommand(schedule, p.orvGetKernel(library, kernel), 0);
    const int command = status;
    if (status >= 0) status = p.orvSetCommandArgument(command, 0, counter_buffer, "c", 0);
    if (status >= 0) status = p.orvFinalizeCommand(command, grid, block, 0);
    if (status >= 0) status = p.orvRunSchedule(schedule, 0, 0);
    p.orvReleaseSchedule(schedule);
    return status;
  }
};

struct Limit {
  const char* what;
  int (*attempt)(Env&);
  int status;
};

class PluginLimits : public ::testing::TestWithParam<Limit> {};

// Refused before anything is taken: no kernel call, and resident memory as
// before (a launch of 40,000 fibers per task would take gigabytes of stacks).
TEST_P(PluginLimits, RefusedWithItsStatusBeforeTakingMemory) {
  Env env;
  ASSERT_GT(env.library, 0);
  ASSERT_GT(env.counter_buffer, 0);
  const long before = orv_test::residentBytes();
  EXPECT_EQ(GetParam().attempt(env), GetParam().status);
  EXPECT_LT(orv_test::residentBytes() - before, 1 << 20) << "bytes taken";
  EXPECT_EQ(env.counter[0], 0) << "kernel calls";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginLimits,
    ::testing::Values(Limit{"block_x_1025",
                            [](Env& env) {
                              return env.run("count", {4, 1, 1}, {1025, 1, 1});
                            },
                            ORV_InvalidCommand},
                      Limit{"block_x_40000",
                            [](Env& env) {
                              return env.run("count", {4, 1, 1}, {40000, 1, 1});
                            },
                            ORV_InvalidCommand},
                      Limit{"block_x_largest",
                            [](Env& env) {
                              return env.run("count", {4, 1, 1}, {0xFFFFFFFFu, 1, 1});
                            },
                            ORV_InvalidCommand},
                      Limit{"block_x_1025_empty_grid",
                            [](Env& env) {
                              return env.run("count", {0, 1, 1}, {1025, 1, 1});
                            },
                            ORV_InvalidCommand},
                      // dlopen("") would open the main program, whose malloc would then pass for a kernel.
                      Limit{"empty_library_path", [](Env& env) { return env.p.orvCreateLibraryFromFile(0, "", 0); },
                            ORV_InvalidLibrary},
                      Limit{"null_library_path", [](Env& env) { return env.p.orvCreateLibraryFromFile(0, nullptr, 0); },
                            ORV_InvalidLibrary},
                      // Found by dlsym through the kernel library's dependency on libc.
                      Limit{"function_of_a_dependency",
                            [](Env& env) { return env.p.orvGetKernel(env.library, "abort"); }, ORV_InvalidKernel},
                      Limit{"malloc_of_a_dependency",
                            [](Env& env) { return env.p.orvGetKernel(env.library, "malloc"); }, ORV_InvalidKernel},
                      Limit{"data_symbol_of_the_library",
                            [](Env& env) { return env.p.orvGetKernel(env.library, "orv_test_k"); }, ORV_InvalidKernel},
                      Limit{"missing_symbol", [](Env& env) { return env.p.orvGetKernel(env.library, "missing"); },
                            ORV_InvalidKernel}),
    [](const ::testing::TestParamInfo<Limit>& row) { return std::string(row.param.what); });

TEST(PluginLimitsEdge, BlockXAtTheLimitRuns) {
  Env env;
  EXPECT_EQ(env.run("count", {4, 1, 1}, {1024, 1, 1}), 0);
  EXPECT_EQ(env.counter[0], 4 * 1024);
}

#if !defined(__SANITIZE_THREAD__)
// The workers keep the stacks of a wide launch: the next one at that width
// maps none, so it costs what its fibers cost. Counted from inside the
// launch, while every stack it uses is mapped.
TEST(PluginLimitsEdge, RepeatedWideLaunchMapsNoNewStacks) {
  Env env;
  ASSERT_GT(env.library, 0);
  for (std::uint32_t width : {1024u, 256u, 1024u}) {
    ASSERT_EQ(env.run("count", {4, 1, 1}, {width, 1, 1}), 0);
    const long between = mappingCount();
    ASSERT_EQ(env.run("count_mappings", {4, 1, 1}, {width, 1, 1}), 0);
    // A few for whatever else the process maps meanwhile; remapped stacks
    // would be two per fiber.
    EXPECT_LT(env.counter[0] - between, 64) << "block.x " << width;
  }
}
#endif

// Many workers (ORVANE_CPU_PROCESSOR_COUNT=256, set by ctest), each task of
// 1024 fibers: the stacks of all tasks together would take more mappings
// than a process has. The launches share a budget of stacks instead: every
// block still runs, and the mappings stay within the limit.
TEST(ManyWorkers, WideBlocksShareTheStackBudget) {
  Env env;
  ASSERT_GT(env.library, 0);
  for (int round = 0; round < 2; ++round) {
    env.counter[0] = 0;
    EXPECT_EQ(env.run("count_blocks", {512, 1, 1}, {1024, 1, 1}), 0);
    EXPECT_EQ(env.counter[0], 512 * 1024);
  }
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(mappingCount(), mappingLimit() * 3 / 4);
#endif
  // Launches from several host threads at once wait for stacks in turn.
  std::vector<std::thread> threads;
  std::vector<int> statuses(3, -1);
  env.counter[0] = 0;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&env, &statuses, t] { statuses[t] = env.run("count_blocks", {256, 1, 1}, {1024, 1, 1}); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(statuses, std::vector<int>(3, 0));
  EXPECT_EQ(env.counter[0], 3 * 256 * 1024);
}

// The crash checks run in a child that starts the test binary afresh, so the
// plugin's worker threads exist there too.
class PluginLimitsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The guard page below each fiber stack stops the kernel at the overflow;
// without one the first fiber reads on into the stacks of the next ones,
// mapped just below its own, and the run returns 0.
[[noreturn]] void overflowAFiberStack() {
  Env env;
  std::exit(env.run("deep_stack", {1, 1, 1}, {64, 1, 1}) == 0 ? 0 : 1);
}

TEST_F(PluginLimitsDeathTest, KernelOverflowingItsStackDiesBySigsegv) {
  EXPECT_EXIT(overflowAFiberStack(), ::testing::KilledBySignal(SIGSEGV), "");
}

// ThreadSanitizer maps memory of its own as the threads run and stops the
// process when it cannot.
#if !defined(__SANITIZE_THREAD__)
// With fewer mappings left than the 1024 guarded stacks of one task need,
// taking the stacks fails part way, however the tasks meet in time: the run
// reports it, and the next small one runs.
[[noreturn]] void runOutOfMappings() {
  Env env;
  if (env.run("count", {1, 1, 1}, {1, 1, 1}) != 0) std::exit(2);
  int status = 0;
  {
    // Given back before the exit: a sanitizer's leak check needs mappings.
    MappingsTaken taken(2000);
    if (!taken) std::exit(3);
    if (env.run("count", {4, 1, 1}, {1024, 1, 1}) != ORV_InvalidCommand) status = 4;
    env.counter[0] = 0;
    if (status == 0 && (env.run("count", {4, 1, 1}, {32, 1, 1}) != 0 || env.counter[0] != 128)) status = 5;
  }
  std::exit(status);
}

TEST_F(PluginLimitsDeathTest, RunningOutOfMappingsFailsTheRun) {
  EXPECT_EXIT(runOutOfMappings(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
