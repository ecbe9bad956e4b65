// Schedules, commands and kernel launches through dlsym, on an injected
// processor count of 8 (ORVANE_CPU_PROCESSOR_COUNT, set by ctest).
#include "cpu_plugin.h"

#include "orvane/cpu_kernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <map>
#include <numeric>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using orv_test::CpuPlugin;

namespace {

// Drives the CPU plugin through its C entry points and checks what the launched kernels leave in
// host memory or in their library's globals. Most tests follow one path: create a schedule, add
// commands for kernels of a library, set arguments by index, finalize with a grid and block size,
// then run. Expected values rest on 8 tasks at most, each covering a run of consecutive blocks.
// The plugin object is shared by the whole process, so ids carry over between tests. The log tests
// at the end need two processes, one writing the log and the next reading it.
CpuPlugin& plugin() { return CpuPlugin::get(); }

// The kernel library, opened by the test too so that its globals can be read
// and it stays loaded after the plugin closes it.
struct Kernels {
  // Has to stay the first member: initializers run in declaration order, and the sym() calls below
  // read this handle.
  void* handle = dlopen(orv_test::kernelLibrary("orv_launch_kernels").c_str(), RTLD_NOW);
  int* k = sym<int>("orv_test_k");
  void** positions = sym<void*>("orv_test_positions");
  orv_cpu_dims* dims = sym<orv_cpu_dims>("orv_test_dims");
  orv_cpu_launch_context* context = sym<orv_cpu_launch_context>("orv_test_context");
  int* calls = sym<int>("orv_test_calls");

  // Yields null when the library did not open, since on Linux a null handle means RTLD_DEFAULT and
  // would search the whole process instead. SetUp() reports the failed open before a test uses
  // these pointers.
  template <typename T>
  T* sym(const char* name) {
    return handle ? static_cast<T*>(dlsym(handle, name)) : nullptr;
  }
  // Opens the library on first use and holds it until the process ends. dlopen gives the same
  // loaded object for the same file, so the globals read here are those the plugin's kernels
  // write.
  static Kernels& get() {
    static Kernels kernels;
    return kernels;
  }
};

// A library, a schedule and buffers, released at the end of each test.
class Launch : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but not TearDown(), which then gets the -1 defaults
  // of whatever was not created.
  void SetUp() override {
    ASSERT_NE(Kernels::get().handle, nullptr) << dlerror();
    library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_launch_kernels").c_str(), 0);
    ASSERT_GT(library, 0);
    schedule = p.orvCreateSchedule(0, 0);
    ASSERT_GT(schedule, 0);
  }
  // Results are ignored on purpose: some tests have already released the schedule, the library or
  // a buffer, and a second release is then simply refused.
  void TearDown() override {
    for (int b : buffers) p.orvReleaseBuffer(b);
    p.orvReleaseSchedule(schedule);
    p.orvReleaseLibrary(library);
  }

  // Adds a command to the fixture's schedule, or to on_schedule when one is given. It uses EXPECT
  // because ASSERT only works in functions returning void, so an unknown kernel name is reported
  // and the id of the failed lookup is still passed on.
  int command(const char* kernel_name, int on_schedule = -1) {
    int kernel = p.orvGetKernel(library, kernel_name);
    EXPECT_GT(kernel, 0) << kernel_name;
    return p.orvCreateCommand(on_schedule < 0 ? schedule : on_schedule, kernel, 0);
  }

  // Makes a buffer directly over the vector's storage: tests read results from the vector after a
  // run without copying anything back. The vector must therefore not be resized while a command
  // uses the buffer. TearDown() releases the id.
  template <typename T>
  int wrap(std::vector<T>& host) {
    int id = p.createBytes(host.data(), host.size() * sizeof(T), 2);
    EXPECT_GT(id, 0);
    buffers.push_back(id);
    return id;
  }

  // Hands back the status instead of asserting, because some tests expect a refusal. It may be
  // called again on the same command to replace its sizes.
  int finalize(int cmd, orv_dim3 grid, orv_dim3 block, unsigned shared = 0) {
    return p.orvFinalizeCommand(cmd, grid, block, shared);
  }

  CpuPlugin& p = plugin();
  int library = -1;
  int schedule = -1;
  std::vector<int> buffers;
};

// Guards the numbers used throughout: the expected runs, slice offsets and call counts are worked
// out for 8 processors and would fail confusingly with another count.
TEST(LaunchSetup, ProcessorCountIsInjected) {
  std::int64_t count = 0;
  size_t size = sizeof count;
  ASSERT_EQ(plugin().orvGetDeviceProperty(0, RP_Size, &count, &size), 0);
  EXPECT_EQ(count, 8) << "run with ORVANE_CPU_PROCESSOR_COUNT=8";
}

struct GridCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  orv_dim3 grid;
  // Number of kernel calls made for each task, with x from 0 to block_x - 1. Zero means that
  // nothing is called.
  std::uint32_t block_x;
  // One {first, end} per task, in task order.
  std::vector<std::pair<int, int>> runs;
};

class BlockNumbering : public Launch, public ::testing::WithParamInterface<GridCase> {};

// Each call of the kernel appends three numbers, its run's first and end block and its x. The test
// groups them by run, as tasks finish in no fixed order.
TEST_P(BlockNumbering, SplitsTheGridIntoRunsOfConsecutiveBlocks) {
  const GridCase& c = GetParam();
  std::vector<std::int32_t> counter(1, 0);
  // Room for 4096 calls. The largest case, 8 tasks of 32 calls, needs 256.
  std::vector<std::int32_t> records(3 * 4096, -1);
  int cmd = command("record");
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, wrap(counter), "counter", 0), 0);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 1, wrap(records), "records", 0), 0);
  ASSERT_EQ(finalize(cmd, c.grid, {c.block_x, 1, 1}), 0);
  ASSERT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);

  std::map<std::pair<int, int>, std::multiset<int>> calls;
  for (int i = 0; i < counter[0]; ++i) calls[{records[3 * i], records[3 * i + 1]}].insert(records[3 * i + 2]);
  // Calls are counted per task and x, not per block: ten blocks with block_x 3 give 8 * 3 = 24
  // calls, not 30, as a call loops over its run itself.
  EXPECT_EQ(counter[0], static_cast<int>(c.runs.size() * c.block_x));
  ASSERT_EQ(calls.size(), c.runs.size());
  // A multiset, so that an x called twice for the same run shows up as well as a missing one.
  std::multiset<int> every_x;
  for (std::uint32_t x = 0; x < c.block_x; ++x) every_x.insert(static_cast<int>(x));
  for (const auto& run : c.runs) EXPECT_EQ(calls[run], every_x) << run.first << "-" << run.second;
}

// The run length is the block count divided by the task count, rounded up, where the task count is
// the smaller of the block count and 8. Ten blocks give length 2, so task 4 gets {8, 10} and tasks
// 5 to 7 start at or past the end: {10, 10}, {12, 10}, {14, 10}. These are still called, so a
// kernel's loop must cope with first being greater than end. Thirty blocks give length 4 and a
// short last run, {28, 30}.
INSTANTIATE_TEST_SUITE_P(
    Grids, BlockNumbering,
    ::testing::Values(
        GridCase{"ten_blocks_on_eight",
                 {10, 1, 1},
                 3,
                 {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 10}, {12, 10}, {14, 10}}},
        GridCase{"three_blocks", {3, 1, 1}, 2, {{0, 1}, {1, 2}, {2, 3}}},
        GridCase{"grid_4x2_block_32", {4, 2, 1}, 32, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}},
        GridCase{
            "grid_3x2x5", {3, 2, 5}, 1, {{0, 4}, {4, 8}, {8, 12}, {12, 16}, {16, 20}, {20, 24}, {24, 28}, {28, 30}}},
        GridCase{"one_block_wide", {1, 1, 1}, 64, {{0, 1}}}, GridCase{"empty_grid", {0, 4, 4}, 4, {}},
        GridCase{"block_x_zero", {10, 1, 1}, 0, {}}),
    [](const auto& row) { return std::string(row.param.what); });

TEST_F(Launch, BarrierAndSharedMemoryGiveBlockSums) {
  constexpr std::uint32_t kWidth = 32, kBlocks = 37;
  std::vector<float> in(kBlocks * kWidth);
  // Small whole numbers keep every sum exact in a float, so the order of adding cannot matter and
  // EXPECT_EQ is enough.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 97);
  std::vector<float> out(kBlocks, -1.f);
  std::vector<std::uintptr_t> slices(kBlocks, 0);
  int cmd = command("block_sum");
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, wrap(in), "in", 0), 0);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 1, wrap(out), "out", 0), 0);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 2, wrap(slices), "slices", 0), 0);
  // 100 is deliberately no multiple of 64, so that the offsets checked below show the rounding.
  ASSERT_EQ(finalize(cmd, {kBlocks, 1, 1}, {kWidth, 1, 1}, 100), 0);
  // The second run launches the same finalized command again. Resetting out first keeps the sums
  // of the first run from passing for those of the second.
  for (int run = 0; run < 2; ++run) {
    std::fill(out.begin(), out.end(), -1.f);
    ASSERT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
      float expected = 0;
      for (std::uint32_t x = 0; x < kWidth; ++x) expected += in[b * kWidth + x];
      EXPECT_EQ(out[b], expected) << "block " << b;
    }
  }
  // 37 blocks on 8 tasks: runs of 5. Each run has its own 64-byte aligned
  // slice, stride 128 (100 rounded up to 64) + 32 * 64 apart.
  std::uintptr_t base = slices[0];
  // Blocks of one run share a slice, hence b / 5. Block 36 belongs to task 7 and lies 7 * 2176 =
  // 15232 bytes past the first slice.
  for (std::uint32_t b = 0; b < kBlocks; ++b) {
    EXPECT_EQ(slices[b] % 64, 0u);
    EXPECT_EQ(slices[b] - base, (b / 5) * (128u + 32u * 64u)) << "block " << b;
  }
}

// Checks the order in which a kernel receives things: its own arguments first, then the
// dimensions, the context, the shared memory slice and the barrier. There are 32 positions in
// total, so a long argument list pushes the last ones out.
TEST_F(Launch, KernelsSeeTheirPositions) {
  Kernels& kernels = Kernels::get();
  // With 28 arguments the barrier still fits, at position 31. At 29 it drops out, at 30 the slice
  // too, and at 31 the context as well, which leaves only the dimensions.
  for (int k : {0, 1, 28, 29, 30, 31}) {
    int sched = p.orvCreateSchedule(0, 0);
    int cmd = command("positions", sched);
    std::vector<std::int32_t> values(32);
    for (int i = 0; i < k; ++i) {
      values[i] = i;
      // Scalars are passed by address: the kernel must see &values[i] itself, so a scalar has to
      // stay alive and in place until the run is over.
      ASSERT_EQ(p.orvSetCommandScalar(cmd, static_cast<unsigned>(i), &values[i], "v", 0), 0);
    }
    // Only the case without arguments asks for shared memory, which is why the slice is expected
    // to be null in the others.
    ASSERT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}, k == 0 ? 64 : 0), 0);
    *kernels.k = k;
    *kernels.calls = 0;
    // A filler that is not null, so that a null slice position can only have been stored by this
    // launch.
    std::fill(kernels.positions, kernels.positions + 32, reinterpret_cast<void*>(0x1));
    ASSERT_EQ(p.orvRunSchedule(sched, 0, 0), 0) << k;
    EXPECT_EQ(*kernels.calls, 1);
    for (int i = 0; i < k; ++i) EXPECT_EQ(kernels.positions[i], &values[i]) << "k " << k << " position " << i;
    // Needs no guard, unlike the checks below: even with 31 arguments position 31 is left for the
    // dimensions.
    EXPECT_EQ(kernels.dims->grid_x, 1u);
    EXPECT_EQ(kernels.dims->block_x, 1u);
    EXPECT_EQ(kernels.dims->block_z, 1u);
    if (k + 1 < 32) {
      EXPECT_EQ(kernels.context->first_block, 0);
      EXPECT_EQ(kernels.context->end_block, 1);
      EXPECT_EQ(kernels.context->x, 0);
      EXPECT_EQ(kernels.context->reserved0, 0);
      EXPECT_EQ(kernels.context->reserved1, 0);
    }
    if (k + 2 < 32) {
      EXPECT_EQ(kernels.positions[k + 2] != nullptr, k == 0) << "slice only with shared memory";
    }
    if (k + 3 < 32) {
      EXPECT_NE(kernels.positions[k + 3], nullptr) << "barrier";
    }
    EXPECT_EQ(p.orvReleaseSchedule(sched), 0);
  }
}

// The argument count is the highest index set plus one, so a single scalar at index 31 makes 32.
// Setting it succeeds; the run refuses the command and stops there, without undoing the commands
// before it.
TEST_F(Launch, ThirtyTwoArgumentsStopTheRun) {
  std::vector<std::int32_t> counter(1, 0);
  int first = command("count");
  ASSERT_EQ(p.orvSetCommandArgument(first, 0, wrap(counter), "c", 0), 0);
  int second = command("count");
  std::int32_t value = 0;
  ASSERT_EQ(p.orvSetCommandArgument(second, 0, wrap(counter), "c", 0), 0);
  ASSERT_EQ(p.orvSetCommandScalar(second, 31, &value, "v", 0), 0);
  int third = command("count");
  ASSERT_EQ(p.orvSetCommandArgument(third, 0, wrap(counter), "c", 0), 0);
  for (int cmd : {first, second, third}) ASSERT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -82);
  EXPECT_EQ(counter[0], 1) << "the first command ran, the third did not";
}

// Bit value 2 in the settings marks a constant. Were index 40 counted as an argument, the run
// would fail with -82, as 32 arguments already do.
TEST_F(Launch, ConstantsAreRecordedButNotPassed) {
  std::vector<std::int32_t> counter(1, 0);
  int cmd = command("count");
  std::int32_t value = 5;
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, wrap(counter), "c", 0), 0);
  // Constants, even at index 40, leave the argument count alone.
  ASSERT_EQ(p.orvSetCommandScalar(cmd, 40, &value, "k", 2), 0);
  // The constant at index 0 must not displace the buffer set there as an argument: the kernel
  // still counts its four calls in it.
  ASSERT_EQ(p.orvSetCommandScalar(cmd, 0, &value, "k", 2 | ORV_DataType_F16), 0);
  ASSERT_EQ(finalize(cmd, {4, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(counter[0], 4);
}

// Ids of every kind come from one number space, so an id of the wrong kind is a real id that has
// to be told apart. The code names what was refused: -81 the buffer, -82 the command, -86 the
// schedule, -48 the kernel, -49 the index and -50 the value.
TEST_F(Launch, ArgumentAndScalarErrors) {
  int cmd = command("count");
  std::vector<std::int32_t> counter(1, 0);
  int buffer = wrap(counter);
  std::int32_t value = 0;
  EXPECT_EQ(p.orvSetCommandArgument(cmd, 64, buffer, "c", 0), -49);
  // The largest index would wrap to 0 if one were added to it before the range check.
  EXPECT_EQ(p.orvSetCommandArgument(cmd, 0xFFFFFFFFu, buffer, "c", 0), -49);
  EXPECT_EQ(p.orvSetCommandArgument(cmd, 0, library, "c", 0), -81);
  EXPECT_EQ(p.orvSetCommandArgument(cmd, 0, 0, "c", 0), -81);
  EXPECT_EQ(p.orvSetCommandArgument(buffer, 0, buffer, "c", 0), -82);
  EXPECT_EQ(p.orvSetCommandArgument(-1, 0, buffer, "c", 0), -82);
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 64, &value, "v", 0), -49);
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 0, nullptr, "v", 0), -50);
  EXPECT_EQ(p.orvSetCommandScalar(schedule, 0, &value, "v", 0), -82);
  EXPECT_EQ(p.orvFinalizeCommand(schedule, {1, 1, 1}, {1, 1, 1}, 0), -82);
  EXPECT_EQ(p.orvCreateCommand(buffer, p.orvGetKernel(library, "count"), 0), -86);
  EXPECT_EQ(p.orvCreateCommand(schedule, buffer, 0), -48);
  EXPECT_EQ(p.orvCreateCommand(schedule, -80, 0), -48);
  // None of the refused calls changed the command.
  EXPECT_EQ(p.orvSetCommandArgument(cmd, 0, buffer, "c", 0), 0);
  EXPECT_EQ(finalize(cmd, {2, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(counter[0], 2);
}

TEST_F(Launch, ReleasedBufferArgumentFailsTheRun) {
  std::vector<std::int32_t> counter(1, 0);
  int cmd = command("count");
  // Not made through wrap(), because the test releases this buffer itself.
  int buffer = p.createBytes(counter.data(), 4, 2);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, buffer, "c", 0), 0);
  ASSERT_EQ(finalize(cmd, {3, 1, 1}, {1, 1, 1}), 0);
  ASSERT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  ASSERT_EQ(counter[0], 3);
  ASSERT_EQ(p.orvReleaseBuffer(buffer), 0);
  // Setting the argument does not keep the buffer alive; the run looks at it again and refuses
  // before any call is made.
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -81);
  // The id handed out again names another buffer: still refused.
  std::vector<std::int32_t> other(1, 0);
  int reused = p.createBytes(other.data(), 4, 2);
  // The next check means something only if the new buffer really got the old id.
  ASSERT_EQ(reused, buffer);
  buffers.push_back(reused);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -81);
  EXPECT_EQ(counter[0], 3);
  EXPECT_EQ(other[0], 0);
  // Setting the argument again makes the command whole.
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, reused, "c", 0), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(other[0], 3);
}

// A command does not keep its kernel's library open. The run reports -48, the code for a bad
// kernel, and calls nothing.
TEST_F(Launch, ReleasedKernelLibraryFailsTheRun) {
  std::vector<std::int32_t> counter(1, 0);
  int cmd = command("count");
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, wrap(counter), "c", 0), 0);
  ASSERT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}), 0);
  ASSERT_EQ(p.orvReleaseLibrary(library), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -48);
  EXPECT_EQ(counter[0], 0);
  // Keeps TearDown() from passing on an id that has already been given back.
  library = -1;
}

// An object released by one host thread while another runs a schedule that
// uses it is given back only once that run has finished.
enum class Released { Buffer, Library, Schedule };

class ReleaseDuringRun : public Launch, public ::testing::WithParamInterface<Released> {};

// The kernel raises flags[0] when it has started and flags[1] when it is about to finish. The
// release is made between the two, so it has to block until the run is over.
TEST_P(ReleaseDuringRun, WaitsForTheRunningLaunch) {
  std::vector<std::int32_t> flags(2, 0);
  float ms = 100.f;
  int cmd = command("slow_write");
  // Memory of the plugin's own, not a host vector, so the Buffer case releases storage that the
  // running kernel has been given.
  int scratch = p.createBytes(nullptr, 64, 0);
  ASSERT_GT(scratch, 0);
  buffers.push_back(scratch);
  ASSERT_EQ(p.orvSetCommandScalar(cmd, 0, &ms, "ms", 0), 0);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 1, wrap(flags), "flags", 0), 0);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 2, scratch, "scratch", 0), 0);
  ASSERT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}), 0);

  int result = -1;
  // result is written on the runner thread and read only after join(), so it needs no atomic.
  std::thread runner([&] { result = p.orvRunSchedule(schedule, 0, 0); });
  while (__atomic_load_n(&flags[0], __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
  // The wait above guarantees that the kernel is already running, so the release cannot slip in
  // ahead of the launch.
  int released = -1;
  switch (GetParam()) {
    case Released::Buffer:
      released = p.orvReleaseBuffer(scratch);
      break;
    case Released::Library:
      released = p.orvReleaseLibrary(library);
      break;
    case Released::Schedule:
      released = p.orvReleaseSchedule(schedule);
      break;
  }
  EXPECT_EQ(released, 0);
  // Must be read before join(): afterwards the flag would be set even if the release had returned
  // too early.
  EXPECT_EQ(__atomic_load_n(&flags[1], __ATOMIC_ACQUIRE), 1) << "released while the kernel ran";
  runner.join();
  // The release waits for the run and does not cancel it, so the run still succeeds.
  EXPECT_EQ(result, 0);
  // The released object is refused from then on.
  if (GetParam() != Released::Schedule) {
    EXPECT_NE(p.orvRunSchedule(schedule, 0, 0), 0);
  }
}

std::string releasedName(const ::testing::TestParamInfo<Released>& row) {
  // Indexed by the enum value, so the order must match that of Released.
  const char* names[] = {"Buffer", "Library", "Schedule"};
  return names[static_cast<int>(row.param)];
}

INSTANTIATE_TEST_SUITE_P(Objects, ReleaseDuringRun,
                         ::testing::Values(Released::Buffer, Released::Library, Released::Schedule), releasedName);

// An exception from a kernel does not cross into the host: it becomes -82, and the commands after
// the failed one are not started, which leaves counter at 0.
TEST_F(Launch, AThrowingKernelFailsTheRunAfterEveryTask) {
  std::vector<std::int32_t> counter(1, 0);
  int failing = command("fail");
  ASSERT_EQ(finalize(failing, {20, 1, 1}, {4, 1, 1}), 0);
  int after = command("count");
  ASSERT_EQ(p.orvSetCommandArgument(after, 0, wrap(counter), "c", 0), 0);
  ASSERT_EQ(finalize(after, {1, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -82);
  EXPECT_EQ(counter[0], 0);
}

struct FailingCallCase {
  std::uint32_t block_x;
  std::int32_t every;  // calls with (x + 1) % every == 0 throw
  std::int32_t round;  // after this many of their three barrier waits
  // Calls per task that reach the end and count themselves. With block_x 4 and every 2, x 1 and x
  // 3 throw and 2 survive.
  std::int32_t survivors;
};

class FailingCallAtBarrier : public Launch, public ::testing::WithParamInterface<FailingCallCase> {};

// The other calls of the task are not left waiting at the barrier for a call
// that threw: the run ends, with -82.
TEST_P(FailingCallAtBarrier, EndsTheRunWithAFailure) {
  const FailingCallCase& row = GetParam();
  std::vector<std::int32_t> counter(1, 0);
  std::vector<std::int32_t> params{row.every, row.round};
  int cmd = command("fail_between_waits");
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, wrap(counter), "counter", 0), 0);
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 1, wrap(params), "params", 0), 0);
  // Three blocks give three tasks of one block each, so the expected count is three times the
  // survivors: 3 * 28 = 84 in the last case.
  ASSERT_EQ(finalize(cmd, {3, 1, 1}, {row.block_x, 1, 1}), 0);
  // Run on a second thread so that a deadlock at the barrier shows up as a timeout here instead of
  // hanging the whole test program.
  auto run = std::async(std::launch::async, [&] { return p.orvRunSchedule(schedule, 0, 0); });
  if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the run never ended";
    // Returning would not help: the destructor of a future from std::async waits for its thread,
    // which is stuck. _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  EXPECT_EQ(run.get(), -82);
  EXPECT_EQ(counter[0], 3 * row.survivors);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCallAtBarrier,
                         ::testing::Values(FailingCallCase{1, 1, 0, 0},  // a lone call
                                           FailingCallCase{2, 2, 0, 1},  // before any wait
                                           FailingCallCase{4, 4, 2, 3},  // the last, after two waits
                                           FailingCallCase{4, 2, 1, 2},  // every other, after one wait
                                           FailingCallCase{8, 1, 3, 0},  // all, after every wait
                                           FailingCallCase{32, 8, 0, 28}));

// Finalizing accepts these sizes; the limits are applied when the schedule runs, and a refused
// size leaves the command usable once it has been finalized again.
TEST_F(Launch, OversizedLaunchesLaunchNothing) {
  std::vector<std::int32_t> counter(1, 0);
  int cmd = command("count");
  ASSERT_EQ(p.orvSetCommandArgument(cmd, 0, wrap(counter), "c", 0), 0);
  struct Row {
    orv_dim3 grid;
    orv_dim3 block;
    unsigned shared;
  };
  // 65536 * 32768 is one more than the largest 32-bit signed block number. The second row's
  // product is near 2^96 and would wrap in 64 bits. In the third, with the slice stride of the
  // block sum test, each of 8 tasks would need 2^32 + 2^31 * 64 bytes, about 142 GB.
  for (const Row& row : {Row{{65536, 32768, 1}, {1, 1, 1}, 0},                        // 2^31 blocks
                         Row{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 1, 1}, 0},  // past 64 bits
                         Row{{8, 1, 1}, {0x80000000u, 1, 1}, 0xFFFFFFFFu}}) {         // shared memory
    ASSERT_EQ(finalize(cmd, row.grid, row.block, row.shared), 0);
    EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -82);
  }
  EXPECT_EQ(counter[0], 0);
  ASSERT_EQ(finalize(cmd, {5, 1, 1}, {1, 1, 1}, 0), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(counter[0], 5);
}

TEST_F(Launch, ElapsedTimeIsWholeMillisecondsOfTheLastCompletedTimedRun) {
  CpuPlugin& q = p;
  auto elapsed = [&](int sched) {
    // Starts at a value that no elapsed time can have, so a property call that wrote nothing would
    // be noticed.
    double ms = -1;
    size_t size = sizeof ms;
    EXPECT_EQ(q.orvGetScheduleProperty(sched, RP_ElapsedTime, &ms, &size), 0);
    EXPECT_EQ(size, 8u);
    return ms;
  };
  // Setting 2 on the schedule times each of its runs, whatever the run call itself asks for.
  int timed = p.orvCreateSchedule(0, 2);
  float nap_ms = 12.3f;
  int cmd = command("nap", timed);
  ASSERT_EQ(p.orvSetCommandScalar(cmd, 0, &nap_ms, "ms", ORV_DataType_F32), 0);
  ASSERT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(elapsed(timed), 0.0) << "no run yet";

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(p.orvRunSchedule(timed, 0, 0), 0);
  double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double first = elapsed(timed);
  // The time is cut down to whole milliseconds: a nap of 12.3 ms may read as 12.0, hence the lower
  // bound.
  EXPECT_EQ(first, std::floor(first));
  EXPECT_GE(first, 12.0);
  // The plugin's measurement lies inside the host's, so after rounding both down it cannot be the
  // larger one.
  EXPECT_LE(first, std::floor(host_ms));

  // Untimed schedule: only runs given bit value 2 are timed.
  int untimed_cmd = command("nap");
  ASSERT_EQ(p.orvSetCommandScalar(untimed_cmd, 0, &nap_ms, "ms", 0), 0);
  ASSERT_EQ(finalize(untimed_cmd, {1, 1, 1}, {1, 1, 1}), 0);
  ASSERT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  EXPECT_EQ(elapsed(schedule), 0.0);
  // The same schedule, timed for this one run through the settings of the run call.
  ASSERT_EQ(p.orvRunSchedule(schedule, 0, 2), 0);
  EXPECT_GE(elapsed(schedule), 12.0);

  // A timed run that fails keeps the last completed run's time.
  std::int32_t value = 0;
  // Added after the nap command, so the run naps first and fails only when it reaches this one.
  int bad = command("count", timed);
  ASSERT_EQ(p.orvSetCommandScalar(bad, 31, &value, "v", 0), 0);
  // The command holds the address of nap_ms, so the next run naps for 40 ms. Had the failed run
  // stored its time, the value would be at least 40 and differ from first.
  nap_ms = 40.f;
  EXPECT_EQ(p.orvRunSchedule(timed, 0, 0), -82);
  EXPECT_EQ(elapsed(timed), first);

  size_t size = 8;
  std::int64_t keys[2] = {};
  EXPECT_EQ(p.orvGetScheduleProperty(timed, RP_Keys, keys, &size), 0);
  // The key list has a single entry, the number of RP_ElapsedTime, and takes 8 bytes.
  EXPECT_EQ(keys[0], 30);
  EXPECT_EQ(size, 8u);
  // One byte short of a double: refused with -50 instead of being cut off.
  size = 7;
  EXPECT_EQ(p.orvGetScheduleProperty(timed, RP_ElapsedTime, keys, &size), -50);
  EXPECT_EQ(p.orvGetScheduleProperty(timed, RP_ElapsedTime, keys, nullptr), -51);
  size = 8;
  // A null value pointer with a size is accepted, so callers can ask for the size alone.
  EXPECT_EQ(p.orvGetScheduleProperty(timed, RP_ElapsedTime, nullptr, &size), 0);
  EXPECT_EQ(p.orvGetScheduleProperty(timed, RP_Name, keys, &size), -64);
  EXPECT_EQ(p.orvGetScheduleProperty(cmd, RP_ElapsedTime, keys, &size), -86);
  EXPECT_EQ(p.orvReleaseSchedule(timed), 0);
}

// Commands have no release call here; they go with their schedule and are refused with -82 from
// then on, while the schedule's own id gives -86. Buffers are independent and must still be
// released separately.
TEST_F(Launch, ReleasedScheduleTakesItsCommandsWithIt) {
  int sched = p.orvCreateSchedule(0, 0);
  int cmd = command("count", sched);
  int buffer = p.createBytes(nullptr, 4, 0);
  EXPECT_EQ(p.orvReleaseSchedule(sched), 0);
  EXPECT_EQ(p.orvReleaseSchedule(sched), -86);
  EXPECT_EQ(p.orvRunSchedule(sched, 0, 0), -86);
  EXPECT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}), -82);
  std::int32_t value = 0;
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 0, &value, "v", 0), -82);
  EXPECT_EQ(p.orvSetCommandArgument(cmd, 0, buffer, "b", 0), -82);
  EXPECT_EQ(p.orvCreateCommand(sched, p.orvGetKernel(library, "count"), 0), -86);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

// Create, launch and release a schedule of one command per round: both ids
// come back every round, and the memory with them.
TEST_F(Launch, ScheduleChurnKeepsNoMemory) {
  constexpr int kWarmup = 200, kRounds = 4000;
  int kernel = p.orvGetKernel(library, "count");
  std::int32_t counter = 0;
  std::set<int> firstIds;
  // The ids are compared as a set, so the schedule and the command may swap ids between rounds
  // without failing the test.
  auto round = [&] {
    int sched = p.orvCreateSchedule(0, 0);
    int cmd = p.orvCreateCommand(sched, kernel, 0);
    // The counter goes in as a scalar: the kernel gets its address just as it would get a
    // buffer's, and increments the host variable.
    EXPECT_EQ(p.orvSetCommandScalar(cmd, 0, &counter, "c", 0), 0);
    EXPECT_EQ(finalize(cmd, {1, 1, 1}, {1, 1, 1}), 0);
    EXPECT_EQ(p.orvRunSchedule(sched, 0, 0), 0);
    EXPECT_EQ(p.orvReleaseSchedule(sched), 0);
    return std::set<int>{sched, cmd};
  };
  // Lets the allocator and the id lists settle before memory is measured. The ids of the last
  // warm-up round become the reference.
  for (int i = 0; i < kWarmup; ++i) firstIds = round();
  long before = orv_test::residentBytes();
  bool sameIds = true;
  // round() has to stay on the left of &&. With sameIds first, one mismatch would skip the
  // remaining rounds and the count below would be wrong too.
  for (int i = 0; i < kRounds; ++i) sameIds = round() == firstIds && sameIds;
  long grown = orv_test::residentBytes() - before;
  EXPECT_TRUE(sameIds) << "the ids of released schedules and commands are handed out again";
  EXPECT_EQ(counter, kWarmup + kRounds);
  // A command alone is about 4.7 KB. Checked in plain builds only.
#if ORVANE_TEST_PLAIN_ALLOCATOR
  EXPECT_LT(grown, 1024L * kRounds) << grown << " bytes over " << kRounds << " rounds";
#else
  (void)grown;
#endif
}

// The kernels built against the kernel header with -Wall -Wextra -Werror: one
// in C, one in C++ that meets at the barrier.
TEST(HeaderKernels, RunFromCAndCpp) {
  CpuPlugin& p = plugin();
  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_header_kernels").c_str(), 0);
  ASSERT_GT(library, 0);
  int schedule = p.orvCreateSchedule(0, 0);
  std::vector<std::int32_t> data(4 * 8, 5), in(3 * 16), out(3 * 16, -1);
  std::iota(in.begin(), in.end(), 0);
  int ids[] = {p.createBytes(data.data(), data.size() * 4, 2), p.createBytes(in.data(), in.size() * 4, 2),
               p.createBytes(out.data(), out.size() * 4, 2)};
  int addOne = p.orvCreateCommand(schedule, p.orvGetKernel(library, "add_one"), 0);
  int reverse = p.orvCreateCommand(schedule, p.orvGetKernel(library, "reverse_blocks"), 0);
  EXPECT_EQ(p.orvSetCommandArgument(addOne, 0, ids[0], "data", 0), 0);
  EXPECT_EQ(p.orvFinalizeCommand(addOne, {4, 1, 1}, {8, 1, 1}, 0), 0);
  EXPECT_EQ(p.orvSetCommandArgument(reverse, 0, ids[1], "in", 0), 0);
  EXPECT_EQ(p.orvSetCommandArgument(reverse, 1, ids[2], "out", 0), 0);
  // The shared memory holds one block of 16 values, 64 bytes.
  EXPECT_EQ(p.orvFinalizeCommand(reverse, {3, 1, 1}, {16, 1, 1}, 16 * sizeof(std::int32_t)), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  for (std::int32_t v : data) EXPECT_EQ(v, 6);
  // Each block is reversed within itself: i = 20 is element 4 of block 1, so it holds 16 + 15 - 4
  // = 27.
  for (int i = 0; i < 3 * 16; ++i) EXPECT_EQ(out[i], (i / 16) * 16 + 15 - i % 16) << i;
  for (int id : ids) EXPECT_EQ(p.orvReleaseBuffer(id), 0);
  EXPECT_EQ(p.orvReleaseSchedule(schedule), 0);
  EXPECT_EQ(p.orvReleaseLibrary(library), 0);
}

// A schedule without commands counts as a successful run. The nested run in the log test relies on
// this.
TEST_F(Launch, EmptyScheduleRunsAtOnce) { EXPECT_EQ(p.orvRunSchedule(schedule, 0, 8), 0); }

// Each thread has its own schedule, command and buffers and shares only the plugin and the
// library. Failures are added up in an atomic and checked once after the joins.
TEST_F(Launch, SeveralHostThreadsLaunchAtOnce) {
  constexpr int kThreads = 4, kRuns = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      int sched = p.orvCreateSchedule(0, 0);
      std::vector<float> in(16 * 32, 1.f + static_cast<float>(t));
      std::vector<float> out(16, 0.f);
      std::vector<std::uintptr_t> slices(16);
      int ids[3] = {p.createBytes(in.data(), in.size() * 4, 2), p.createBytes(out.data(), out.size() * 4, 2),
                    p.createBytes(slices.data(), slices.size() * sizeof(std::uintptr_t), 2)};
      int cmd = p.orvCreateCommand(sched, p.orvGetKernel(library, "block_sum"), 0);
      for (unsigned i = 0; i < 3; ++i)
        if (p.orvSetCommandArgument(cmd, i, ids[i], "a", 0) != 0) ++failures;
      if (p.orvFinalizeCommand(cmd, {16, 1, 1}, {32, 1, 1}, 32 * sizeof(float)) != 0) ++failures;
      for (int run = 0; run < kRuns; ++run) {
        if (p.orvRunSchedule(sched, 0, 0) != 0) ++failures;
        // Every input value of thread t is 1 + t, so thread 3 expects 32 * 4 = 128 per block. A
        // sum mixed up with another thread's data would differ.
        for (float v : out)
          if (v != 32.f * (1.f + static_cast<float>(t))) ++failures;
      }
      for (int id : ids) p.orvReleaseBuffer(id);
      p.orvReleaseSchedule(sched);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// Run by ctest with ORVANE_LOG_ENABLE=1 and ORVANE_LOG_FILE set: the first
// process writes the lines (the log is flushed when the process ends), the
// second reads them.
const char* logPath() { return std::getenv("ORVANE_LOG_FILE"); }

// Has to be the first test to use the plugin in its process, as the ids it checks, and those in
// the expected log lines, start from 1.
TEST(LogLines, Write) {
  if (!logPath()) GTEST_SKIP() << "needs ORVANE_LOG_FILE";
  CpuPlugin& p = plugin();
  EXPECT_EQ(p.orvCreateLibraryFromFile(0, "/nonexistent/libmissing.so", 0), -84);
  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_launch_kernels").c_str(), 0);
  EXPECT_EQ(library, 1);
  int kernel = p.orvGetKernel(library, "count");
  EXPECT_EQ(p.orvGetKernel(library, "no_such_kernel"), -48);
  int schedule = p.orvCreateSchedule(0, 0);
  int cmd = p.orvCreateCommand(schedule, kernel, 0);
  // Library 1, kernel 2, schedule 3, command 4: the library that failed to load and the unknown
  // kernel used up no id.
  EXPECT_EQ(cmd, 4);
  std::int32_t counter = 0, seven = 7, nine = 9;
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 0, &counter, "c", 0), 0);
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 3, &seven, "v", 0), 0);
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 4, &nine, "k", 2), 0);
  EXPECT_EQ(p.orvFinalizeCommand(cmd, {10, 1, 1}, {2, 1, 1}, 0), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), 0);
  // Ten blocks make runs of 2 on 8 tasks, and each task calls the kernel twice.
  EXPECT_EQ(counter, 16) << "8 tasks of 2 calls, empty runs included";
  double ms;
  size_t size = sizeof ms;
  EXPECT_EQ(p.orvGetScheduleProperty(schedule, RP_ElapsedTime, &ms, &size), 0);
  // Index 31 makes 32 arguments, which produces the error line about too many arguments.
  EXPECT_EQ(p.orvSetCommandScalar(cmd, 31, &seven, "v", 0), 0);
  EXPECT_EQ(p.orvRunSchedule(schedule, 0, 0), -82);
  EXPECT_EQ(p.orvReleaseSchedule(schedule), 0);
  // dlsym on a library's handle also searches its dependencies, so it can find the C library's
  // abort. The plugin has to notice that the function belongs to another library.
  EXPECT_EQ(p.orvGetKernel(library, "abort"), -48);

  // Scalars ending at the last byte of a page followed by an inaccessible
  // one: a log line that read past the scalar would fault.
  long page = sysconf(_SC_PAGESIZE);
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  auto* end = static_cast<unsigned char*>(pages) + page;
  int smallSchedule = p.orvCreateSchedule(0, 0);
  int small = p.orvCreateCommand(smallSchedule, kernel, 0);
  struct SmallScalar {
    unsigned index;
    std::vector<unsigned char> bytes;
    unsigned settings;
  };
  // Types with bit value 2 (bool, int16, float16, uint4) become constants.
  const SmallScalar scalars[] = {
      {5, {200}, ORV_DataType_U8},         {6, {0xfd}, ORV_DataType_I8},        {7, {1}, ORV_DataType_Bool},
      {8, {0xfe, 0xff}, ORV_DataType_I16}, {9, {0x34, 0x12}, ORV_DataType_F16}, {10, {0x0f}, ORV_DataType_U4},
  };
  for (const SmallScalar& scalar : scalars) {
    // The scalars overwrite one another at the end of the page. That does no harm, because this
    // command is not run and each value is logged as it is set.
    unsigned char* at = end - scalar.bytes.size();
    std::memcpy(at, scalar.bytes.data(), scalar.bytes.size());
    EXPECT_EQ(p.orvSetCommandScalar(small, scalar.index, at, "s", scalar.settings), 0) << scalar.index;
  }
  // The log shows a float as the integer with the same bits: 1.0f is 0x3f800000, or 1065353216. In
  // the same way the float16 bytes 0x34, 0x12 above appear as 4660.
  float one = 1.0f;
  EXPECT_EQ(p.orvSetCommandScalar(small, 11, &one, "f", ORV_DataType_F32), 0);
  // The commands hold addresses inside the mapped pages, so the schedule goes before the mapping
  // does.
  EXPECT_EQ(p.orvReleaseSchedule(smallSchedule), 0);
  munmap(pages, 2 * page);

  // A failed launch names what the first failing call threw.
  int failSchedule = p.orvCreateSchedule(0, 0);
  int failing = p.orvCreateCommand(failSchedule, p.orvGetKernel(library, "fail"), 0);
  EXPECT_EQ(p.orvFinalizeCommand(failing, {2, 1, 1}, {1, 1, 1}, 0), 0);
  EXPECT_EQ(p.orvRunSchedule(failSchedule, 0, 0), -82);
  EXPECT_EQ(p.orvReleaseSchedule(failSchedule), 0);

  // Kernel code that runs a schedule is refused on its worker thread.
  struct {
    // The kernel receives this struct by address and calls the function pointer with the schedule,
    // so the layout must match what the kernel expects.
    int (*run)(int, int, unsigned);
    int schedule;
  } request{p.orvRunSchedule, p.orvCreateSchedule(0, 0)};
  std::int32_t nested = 0;
  int outer = p.orvCreateSchedule(0, 0);
  int runner = p.orvCreateCommand(outer, p.orvGetKernel(library, "run_schedule"), 0);
  EXPECT_EQ(p.orvSetCommandScalar(runner, 0, &request, "r", 0), 0);
  EXPECT_EQ(p.orvSetCommandScalar(runner, 1, &nested, "n", 0), 0);
  EXPECT_EQ(p.orvFinalizeCommand(runner, {1, 1, 1}, {1, 1, 1}, 0), 0);
  EXPECT_EQ(p.orvRunSchedule(outer, 0, 0), 0);
  // The inner schedule is empty and would return 0 on a host thread, so -82 can only come from the
  // refusal. The outer run itself succeeds.
  EXPECT_EQ(nested, -82);
  EXPECT_EQ(p.orvReleaseSchedule(outer), 0);
  EXPECT_EQ(p.orvReleaseSchedule(request.schedule), 0);

  EXPECT_EQ(p.orvReleaseLibrary(library), 0);
  EXPECT_EQ(p.orvCreateLibraryFromFile(0, "", 0), -84);
}

// Must run in a later process than Write, because the log is complete only after that process has
// ended.
TEST(LogLines, Check) {
  if (!logPath()) GTEST_SKIP() << "needs ORVANE_LOG_FILE";
  std::ifstream in(logPath());
  std::stringstream text;
  text << in.rdbuf();
  std::string log = text.str();
  // The level is part of the prefix, so a message logged as info instead of an error fails too.
  // Entries that end in the reset sequence also fix the end of the message: "3 = 7" cannot match
  // "3 = 70".
  const std::string info = "info | orv-api:cpu_rt       | \033[40m\033[97m";
  const std::string error = "erro | orv-api:cpu_rt       | \033[40m\033[97m";
  const std::string expected[] = {
      error + "createLibraryFromFile /nonexistent/libmissing.so",
      info + "getKernel 1 - count\033[0m",
      info + "getKernel 1 - no_such_kernel\033[0m",
      error + "getKernel ",
      info + "Set scalar value: 3 = 7\033[0m",
      info + "Set scalar constant: 4 = 9\033[0m",
      info + "finalizeCommand 4 - { 10, 1, 1 } - { 2, 1, 1 }\033[0m",
      info + "runCommand - 0\033[0m",
      info + "global_size: 10, thread_count: 8, max_threads: 8, consecutive_blocks: 2\033[0m",
      info + "getScheduleProperty 30\033[0m",
      error + "Too many arguments for kernel\033[0m",
      error + "getKernel abort: not a function of this library\033[0m",
      info + "Set scalar value: 5 = 200\033[0m",
      info + "Set scalar value: 6 = -3\033[0m",
      info + "Set scalar constant: 7 = 1\033[0m",
      info + "Set scalar constant: 8 = -2\033[0m",
      info + "Set scalar constant: 9 = 4660\033[0m",
      info + "Set scalar constant: 10 = 15\033[0m",
      info + "Set scalar value: 11 = 1065353216\033[0m",
      error + "runCommand: a task of the launch failed: kernel failure\033[0m",
      error + "createLibraryFromFile no path given\033[0m",
      error + "runSchedule: a schedule cannot be run on a worker thread of the plugin (from kernel code)\033[0m",
  };
  // Each line is searched for on its own, so neither the order nor extra lines in between matter.
  for (const std::string& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line;
  std::size_t entry = log.find(info + "runCommand ");
  ASSERT_NE(entry, std::string::npos);
  // 11 is the length of "runCommand ", so rest starts right after it and holds up to 40 characters
  // of the first such entry.
  std::string rest = log.substr(entry + info.size() + 11, 40);
  EXPECT_NE(rest.find_first_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rest.find_first_of("ABCDEF"), std::string::npos) << "lower-case hexadecimal";
}

}  // namespace
