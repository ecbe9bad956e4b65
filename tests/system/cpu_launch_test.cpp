// Kernels launched on the real CPU plugin through the host API: the sample
// kernels (barrier and shared memory), constants, event commands the plugin
// lacks, and timed schedules.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "command_impl.h"
#include "cpu_system.h"
#include "kernel_impl.h"
#include "resident_memory.h"

using orvane::Buffer;
using orvane::Command;
using orvane::Device;
using orvane::Layout;
using orvane::Library;
using orvane::Schedule;
using orvane::Stream;

namespace {

// Runs kernels on the CPU plugin and checks the numbers they write, the status of refused runs,
// elapsed times, and what creating and releasing objects costs. The fixture opens device 0, loads
// the sample kernels and records the buffers and schedules made through its helpers, so that
// tear-down can release them. A launch follows a fixed order: create a command in a schedule, set
// its arguments, finalize it, run the schedule, then copy the output back. The parameterised
// suites reuse the fixture and put the varying step in a function pointer, so one test body serves
// several kinds of object or failure.
class CpuLaunchTest : public CpuSystemTest {
 protected:
  void SetUp() override {
    device = system->getRuntime("cpu").getDevice(0);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use `device`
    // and `samples` without checking them again.
    ASSERT_TRUE(device);
    samples = device.createLibrary(std::string(ORVANE_TEST_SAMPLE_KERNELS), 0);
    ASSERT_TRUE(samples);
  }
  void TearDown() override {
    // A test may have released some of these already through another handle, so a second release
    // has to be harmless.
    for (Buffer& buffer : buffers) buffer.release();
    for (Schedule& schedule : schedules) schedule.release();
    samples.release();
  }

  // Makes a one-dimensional float buffer filled from `values`. The list keeps one handle for
  // tear-down and the caller gets another to the same object, so a release through either is seen
  // by both.
  Buffer buffer(const std::vector<float>& values) {
    unsigned long long dims[] = {values.size()};
    buffers.push_back(device.createBuffer(Layout(dims, 1, ORV_DataType_F32), values.data(), 0));
    return buffers.back();
  }
  // Recorded like the buffers. The settings pass straight through, which the timing test uses to
  // ask for timed runs.
  Schedule schedule(unsigned settings = 0) {
    schedules.push_back(device.createSchedule(settings));
    return schedules.back();
  }
  // copy() is given no length, so `count` has to cover the whole buffer or the copy would write
  // past `out`.
  static std::vector<float> read(Buffer& buffer, size_t count) {
    std::vector<float> out(count);
    EXPECT_EQ(buffer.copy(out.data(), 0), ORV_Success);
    return out;
  }

  Device device;
  Library samples;
  std::vector<Buffer> buffers;
  std::vector<Schedule> schedules;
};

// Geometries that leave workers without blocks, split blocks unevenly, or
// give a task a single call.
struct SumCase {
  long long count;
  // Also the length of the output, which has one partial sum per block.
  unsigned blocks;
  unsigned width;
};

TEST_F(CpuLaunchTest, BlockSumAddsEveryValueOnceForEachGeometry) {
  // 1000 values do not divide by 3 blocks, and 100003 is 257 * 389 + 30, so some blocks must take
  // more than others. The 4096 case divides evenly, 64 values per block, and the last puts
  // everything in one block.
  const SumCase cases[] = {{1, 1, 1}, {1000, 3, 64}, {4096, 64, 32}, {100003, 257, 16}, {65536, 1, 128}};
  for (const SumCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " values, " << c.blocks << " blocks x " << c.width);
    std::vector<float> in(static_cast<size_t>(c.count));
    double expected = 0;
    // Small whole numbers keep float sums exact: the largest case, 100003 values, adds up to 6250
    // * 120 + 3 = 750003, well under 2^24. That is why the totals can be compared with EXPECT_EQ.
    for (size_t i = 0; i < in.size(); ++i) expected += in[i] = static_cast<float>(i % 16);
    // The output starts at -1, so a block that writes nothing pulls the total below the expected
    // sum instead of passing as an empty block.
    Buffer values = buffer(in), partial = buffer(std::vector<float>(c.blocks, -1.0f));
    Schedule runs = schedule();
    Command command = runs.createCommand(samples.getKernel("block_sum"), 0);
    ASSERT_EQ(command.setArgument(0, values, "in", 0), ORV_Success);
    ASSERT_EQ(command.setArgument(1, partial, "partial", 0), ORV_Success);
    // `c.count` is a long long, so the type in the settings has to be the 64-bit one to match the
    // stored scalar.
    ASSERT_EQ(command.setArgument(2, c.count, "n", ORV_DataType_I64), ORV_Success);
    // The last argument is a size in bytes that grows with the width: for width 64 it is 2 * 64 *
    // 4 = 512.
    ASSERT_EQ(command.finalize({c.blocks, 1, 1}, {c.width, 1, 1}, 2 * c.width * sizeof(float)), ORV_Success);
    ASSERT_EQ(runs.run(orvane::Stream(), 0), ORV_Success);
    double total = 0;
    for (float value : read(partial, c.blocks)) total += value;
    EXPECT_EQ(total, expected);
  }
}

TEST_F(CpuLaunchTest, TiledMatmulMatchesThePlainProduct) {
  // Every tile size must divide n, since n / tile below rounds down: 48 / 16 gives 3 blocks a
  // side, 48 / 1 gives 48. A size that left a remainder would leave rows and columns without a
  // block.
  for (unsigned tile : {1u, 4u, 16u}) {
    const unsigned n = 48;
    SCOPED_TRACE(testing::Message() << "tile " << tile);
    std::vector<float> a(n * n), b(n * n), expected(n * n, 0.0f);
    for (unsigned i = 0; i < n * n; ++i) {
      // Entries stay at or below 4 and 2, so no element of the product exceeds 48 * 8 = 384. Such
      // sums are exact in float whatever the order of addition, which lets the vectors be compared
      // for equality.
      a[i] = static_cast<float>(i % 5);
      b[i] = static_cast<float>((i * 7) % 3);
    }
    for (unsigned i = 0; i < n; ++i)
      for (unsigned k = 0; k < n; ++k)
        for (unsigned j = 0; j < n; ++j) expected[i * n + j] += a[i * n + k] * b[k * n + j];
    // No element of the product can be negative, so any -1 left in the output marks a place the
    // kernel did not write.
    Buffer ba = buffer(a), bb = buffer(b), bc = buffer(std::vector<float>(n * n, -1.0f));
    Schedule runs = schedule();
    Command command = runs.createCommand(samples.getKernel("matmul"), 0);
    command.setArgument(0, ba, "a", 0);
    command.setArgument(1, bb, "b", 0);
    command.setArgument(2, bc, "c", 0);
    // Cast because the stored alternative follows the C++ type: an unsigned n would not match the
    // signed type named in the settings.
    command.setArgument(3, static_cast<int>(n), "n", ORV_DataType_I32);
    ASSERT_EQ(command.finalize({n / tile, n / tile, 1}, {tile, 1, 1}, 2 * tile * tile * sizeof(float)), ORV_Success);
    ASSERT_EQ(runs.run(orvane::Stream(), 0), ORV_Success);
    EXPECT_EQ(read(bc, n * n), expected);
  }
}

// Commands of one schedule run in the order they were made: the sum reads
// what the addition wrote.
TEST_F(CpuLaunchTest, CommandsOfAScheduleRunInOrder) {
  const int count = 1000;
  std::vector<float> a(count), b(count);
  for (int i = 0; i < count; ++i) {
    a[i] = static_cast<float>(i % 10);
    b[i] = 1.0f;
  }
  // `bc` starts at zero, so if the sum ran before the addition the total would be 0.
  Buffer ba = buffer(a), bb = buffer(b), bc = buffer(std::vector<float>(count, 0.0f)),
         partial = buffer(std::vector<float>(4, 0.0f));
  Schedule runs = schedule();
  Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
  add.setArgument(0, ba, "a", 0);
  add.setArgument(1, bb, "b", 0);
  add.setArgument(2, bc, "c", 0);
  add.setArgument(3, count, "n", ORV_DataType_I32);
  // 7 does not divide 1000, so the addition is split unevenly; an element it missed would lower
  // the sum that follows.
  ASSERT_EQ(add.finalize({7, 1, 1}, {1, 1, 1}, 0), ORV_Success);
  Command sum = runs.createCommand(samples.getKernel("block_sum"), 0);
  sum.setArgument(0, bc, "in", 0);
  sum.setArgument(1, partial, "partial", 0);
  sum.setArgument(2, static_cast<long long>(count), "n", ORV_DataType_I64);
  ASSERT_EQ(sum.finalize({4, 1, 1}, {8, 1, 1}, 2 * 8 * sizeof(float)), ORV_Success);
  ASSERT_EQ(runs.getCommands().size(), 2u);

  ASSERT_EQ(runs.run(orvane::Stream(), 0), ORV_Success);
  double total = 0;
  for (float value : read(partial, 4)) total += value;
  // Each run of ten values adds up to 45 and there are 100 of them, plus 1 for each element: 4500
  // + 1000 = 5500.
  EXPECT_EQ(total, 100 * 45 + count);
}

// A released command stays in the plugin's schedule until the schedule goes,
// launching nothing: the schedule runs the others, and the buffers it held
// may be released first.
TEST_F(CpuLaunchTest, ReleasedCommandNoLongerRuns) {
  const int count = 16;
  Buffer ba = buffer(std::vector<float>(count, 1.0f)), bb = buffer(std::vector<float>(count, 2.0f)),
         bc = buffer(std::vector<float>(count, 0.0f));
  unsigned long long dims[] = {count};
  // Made on the device directly, not through the helper, since the test releases it itself. No
  // data is given for it.
  Buffer gone = device.createBuffer(Layout(dims, 1, ORV_DataType_F32), nullptr, 0);
  Schedule runs = schedule();
  Command dropped = runs.createCommand(samples.getKernel("vector_add"), 0);
  Command kept = runs.createCommand(samples.getKernel("vector_add"), 0);
  for (Command* command : {&dropped, &kept}) {
    // The two commands differ in this slot only, and both write `bc`.
    command->setArgument(0, command == &dropped ? gone : ba, "a", 0);
    command->setArgument(1, bb, "b", 0);
    command->setArgument(2, bc, "c", 0);
    command->setArgument(3, count, "n", ORV_DataType_I32);
    ASSERT_EQ(command->finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
  }
  // A second handle to the same command, to show that a release through one is seen through the
  // other.
  Command copy = dropped;
  dropped.release();
  // The plugin's schedule still lists the dropped command at this point, so the run below has to
  // pass over it without reading this buffer.
  gone.release();
  EXPECT_FALSE(copy);
  // The released command answers with a status of its own and cannot be given a new geometry.
  EXPECT_EQ(copy.finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidObject);
  ASSERT_EQ(runs.run(orvane::Stream(), 0), ORV_Success);
  // 1 + 2 from the kept command.
  EXPECT_EQ(read(bc, count), std::vector<float>(count, 3.0f));
}

// A constant is kept by the plugin but never passed: the kernel's positions
// stay those of its arguments, at the constant's index too.
TEST_F(CpuLaunchTest, ConstantsNeverShiftTheKernelsPositions) {
  const int count = 64;
  std::vector<float> a(count, 2.0f), b(count, 3.0f);
  Buffer ba = buffer(a), bb = buffer(b), bc = buffer(std::vector<float>(count, 0.0f));
  Schedule runs = schedule();
  Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
  // 2 is the constant bit, here combined with a type. Indices 0 and 3 are also used for arguments
  // below, and 9 lies beyond the kernel's four, so constants that took up positions would disturb
  // the call in different places.
  EXPECT_EQ(add.setArgument(0, 7.0f, "k0", 2 | ORV_DataType_F32), ORV_Success);
  EXPECT_EQ(add.setArgument(3, 1, "k3", 2), ORV_Success);
  EXPECT_EQ(add.setArgument(9, 5, "k9", 2), ORV_Success);
  add.setArgument(0, ba, "a", 0);
  add.setArgument(1, bb, "b", 0);
  add.setArgument(2, bc, "c", 0);
  add.setArgument(3, count, "n", ORV_DataType_I32);
  ASSERT_EQ(add.finalize({2, 1, 1}, {1, 1, 1}, 0), ORV_Success);
  ASSERT_EQ(runs.run(orvane::Stream(), 0), ORV_Success);
  // 2 + 3 for each of the 64 elements, which needs the buffers at positions 0 to 2 and the count
  // at 3.
  EXPECT_EQ(read(bc, count), std::vector<float>(count, 5.0f));
}

// The plugin has no event functions: an event command fails and stays
// listed, and a schedule holding it is refused like any other with a
// command the plugin never made, launching nothing.
TEST_F(CpuLaunchTest, EventCommandsFailAndTheScheduleHoldingThemIsRefused) {
  Buffer bc = buffer(std::vector<float>(4, 0.0f)), ones = buffer(std::vector<float>(4, 1.0f));
  Schedule runs = schedule();
  const Command signal = runs.createSignalCommand(1, 0);
  // The failed creation leaves a negative status as the id, and that makes the handle test false.
  EXPECT_LT(signal.getImpl()->getId(), 0);
  EXPECT_FALSE(signal);
  // A complete command placed between two failed ones, so an unchanged output can only mean that
  // the whole schedule was refused.
  Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
  add.setArgument(0, ones, "a", 0);
  add.setArgument(1, ones, "b", 0);
  add.setArgument(2, bc, "c", 0);
  add.setArgument(3, 4, "n", ORV_DataType_I32);
  add.finalize({1, 1, 1}, {1, 1, 1}, 0);
  // An empty event does not help here: creating the wait fails just as the signal did.
  const Command wait = runs.createWaitCommand(orvane::Event(), 1, 0);
  EXPECT_LT(wait.getImpl()->getId(), 0);
  EXPECT_EQ(runs.getCommands().size(), 3u);
  EXPECT_EQ(runs.run(orvane::Stream(), 0), ORV_InvalidCommand);
  // The addition would have written 1 + 1 = 2, so zeros show that it was not launched.
  EXPECT_EQ(read(bc, 4), std::vector<float>(4, 0.0f));
}

// A step that failed, from a misspelt kernel name to a released buffer,
// refuses the run with ORV_InvalidCommand: nothing is launched (the first,
// sound command leaves its output as it was) and no kernel is handed a null
// argument. The refusal stands until the failed slot is set again
// successfully or the command is released.
struct FailedStepCase {
  // Becomes part of the test's name, so it has to be unique within the suite and made of letters
  // and digits.
  const char* name;
  // Adds the schedule's second command, writing `out`.
  void (*add)(Schedule& runs, Library& samples, Buffer& ones, Buffer& out, Buffer& released);
  // What run() should return with this command in the schedule; the test also derives the expected
  // output from it.
  _orv_status status;
};

class FailedStepTest : public CpuLaunchTest, public ::testing::WithParamInterface<FailedStepCase> {};

// Sets b, c, n and the geometry of a vector_add command, then a when given.
void setAll(Command& add, Buffer& a, Buffer& b, Buffer& c) {
  EXPECT_EQ(add.setArgument(1, b, "b", 0), ORV_Success);
  EXPECT_EQ(add.setArgument(2, c, "c", 0), ORV_Success);
  EXPECT_EQ(add.setArgument(3, 4, "n", ORV_DataType_I32), ORV_Success);
  EXPECT_EQ(add.finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
  // An invalid handle leaves slot 0 alone, so a caller can have everything but `a` in place and
  // then make that slot's first setting the failing one.
  if (a) {
    EXPECT_EQ(add.setArgument(0, a, "a", 0), ORV_Success);
  }
}

TEST_P(FailedStepTest, RefusesTheRunWithoutLaunching) {
  Buffer bc = buffer(std::vector<float>(4, 0.0f)), ones = buffer(std::vector<float>(4, 1.0f));
  Buffer out = buffer(std::vector<float>(4, 0.0f)), released = buffer(std::vector<float>(4, 1.0f));
  Schedule runs = schedule();
  Command sound = runs.createCommand(samples.getKernel("vector_add"), 0);
  // Writes to `bc`, while the row's command writes to `out`, so `bc` shows whether this one was
  // launched.
  setAll(sound, ones, ones, bc);
  // Released through a temporary copy; `released` and the fixture's entry refer to the same object
  // and become invalid with it.
  Buffer(released).release();
  GetParam().add(runs, samples, ones, out, released);
  EXPECT_EQ(runs.run(orvane::Stream(), 0), GetParam().status);
  // An accepted run leaves 1 + 1 = 2 in `bc`, a refused one leaves the initial 0.
  const float launched = GetParam().status == ORV_Success ? 2.0f : 0.0f;
  EXPECT_EQ(read(bc, 4), std::vector<float>(4, launched));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    ::testing::Values(FailedStepCase{"MisspeltKernelName",
                                     [](Schedule& runs, Library& samples, Buffer&, Buffer&, Buffer&) {
                                       const orvane::Kernel typo = samples.getKernel("vector_ad");
                                       EXPECT_FALSE(typo);
                                       // The command is invalid and its handle is dropped at once,
                                       // yet the schedule still lists it, and that is what refuses
                                       // the run.
                                       EXPECT_FALSE(runs.createCommand(typo, 0));
                                     },
                                     ORV_InvalidCommand},
                      FailedStepCase{"ReleasedBuffer",
                                     [](Schedule& runs, Library& samples, Buffer& ones, Buffer& out, Buffer& released) {
                                       Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
                                       setAll(add, ones, ones, out);
                                       // Slot 0 held a good buffer until now. The failure has to
                                       // count against the command, or the run would quietly use
                                       // the earlier value.
                                       EXPECT_EQ(add.setArgument(0, released, "a", 0), ORV_InvalidBuffer);
                                     },
                                     ORV_InvalidCommand},
                      FailedStepCase{"ReleasedBufferOnAFreshSlot",
                                     [](Schedule& runs, Library& samples, Buffer& ones, Buffer& out, Buffer& released) {
                                       Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
                                       Buffer none;
                                       // `none` is invalid, so slot 0 stays unset and the failing
                                       // call below is the first to reach it.
                                       setAll(add, none, ones, out);
                                       EXPECT_EQ(add.setArgument(0, released, "a", 0), ORV_InvalidBuffer);
                                     },
                                     ORV_InvalidCommand},
                      FailedStepCase{"FailedSlotSetAgain",
                                     [](Schedule& runs, Library& samples, Buffer& ones, Buffer& out, Buffer& released) {
                                       Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
                                       EXPECT_EQ(add.setArgument(0, released, "a", 0), ORV_InvalidBuffer);
                                       // Sets slot 0 again, this time with a valid buffer, which
                                       // clears the earlier failure.
                                       setAll(add, ones, ones, out);
                                     },
                                     ORV_Success},
                      FailedStepCase{"FailedCommandReleased",
                                     [](Schedule& runs, Library& samples, Buffer& ones, Buffer& out, Buffer& released) {
                                       Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
                                       setAll(add, ones, ones, out);
                                       EXPECT_EQ(add.setArgument(0, released, "a", 0), ORV_InvalidBuffer);
                                       // Takes the failed command out of consideration, so the
                                       // sound one runs alone.
                                       add.release();
                                     },
                                     ORV_Success}),
    [](const ::testing::TestParamInfo<FailedStepCase>& row) { return std::string(row.param.name); });

// A host buffer has no plugin id: the plugin refuses it, the slot keeps it.
TEST_F(CpuLaunchTest, HostBufferArgumentIsRefusedByThePlugin) {
  unsigned long long dims[] = {4};
  // Made by the system, not by a device. The kernel's other slots are left unset because the
  // schedule is not run.
  const Buffer host = system->createBuffer(Layout(dims, 1, ORV_DataType_F32), nullptr, 0);
  Schedule runs = schedule();
  Command add = runs.createCommand(samples.getKernel("vector_add"), 0);
  EXPECT_EQ(add.setArgument(0, host, "a", 0), ORV_InvalidBuffer);
}

// Whole milliseconds of the last timed run: timed by the schedule's settings
// or the run's, 0 when no run was timed.
TEST_F(CpuLaunchTest, TimedRunsReportTheirElapsedMilliseconds) {
  Library pause = device.createLibrary(std::string(ORVANE_TEST_PAUSE_KERNEL), 0);
  ASSERT_TRUE(pause);
  // Builds a schedule around one 12 ms pause. The command's handle ends with the lambda, but the
  // schedule keeps the command, so returning the schedule is enough to run it.
  auto pausing = [&](unsigned settings) {
    Schedule runs = schedule(settings);
    Command command = runs.createCommand(pause.getKernel("pause_ms"), 0);
    command.setArgument(0, 12, "ms", ORV_DataType_I32);
    command.finalize({1, 1, 1}, {1, 1, 1}, 0);
    return runs;
  };
  // Settings 2 ask for timing and 0 do not; otherwise the two schedules are the same.
  Schedule timed = pausing(2), untimed = pausing(0);
  EXPECT_EQ(timed.getProp<double>(RP_ElapsedTime), 0.0) << "no run yet";
  ASSERT_EQ(timed.run(orvane::Stream(), 0), ORV_Success);
  const double elapsed = timed.getProp<double>(RP_ElapsedTime);
  // The bound holds after rounding down to whole milliseconds too, since the pause itself is 12.
  EXPECT_GE(elapsed, 12.0);
  // Converting to an integer and back drops any fraction, so equality means there was none.
  EXPECT_EQ(elapsed, static_cast<double>(static_cast<long long>(elapsed))) << "whole milliseconds";

  ASSERT_EQ(untimed.run(orvane::Stream(), 0), ORV_Success);
  EXPECT_EQ(untimed.getProp<double>(RP_ElapsedTime), 0.0);
  // Timing asked for by this run alone, on a schedule that was made without it.
  ASSERT_EQ(untimed.run(orvane::Stream(), 2), ORV_Success);
  EXPECT_GE(untimed.getProp<double>(RP_ElapsedTime), 12.0) << "timed by the run's settings";
  // The schedules go before the library whose kernel they use. Clearing the list then leaves
  // tear-down nothing to release a second time.
  for (Schedule& s : schedules) s.release();
  schedules.clear();
  pause.release();
}

// The plugin hands a released library's kernel ids out again; a kernel kept
// from it must not launch whatever kernel now has its id.
TEST_F(CpuLaunchTest, KernelOfAReleasedLibraryNeverNamesANewKernel) {
  // A library of its own, so releasing it does not disturb the fixture's `samples`.
  Library first = device.createLibrary(std::string(ORVANE_TEST_SAMPLE_KERNELS), 0);
  const orvane::Kernel stale = first.getKernel("vector_add");
  ASSERT_TRUE(stale);
  first.release();
  EXPECT_FALSE(stale);
  // The old number is gone from the handle, so nothing that asks for the id can pass it on after
  // the plugin has reused it.
  EXPECT_EQ(stale.getImpl()->getId(), ORV_InvalidObject);
  Library second = device.createLibrary(std::string(ORVANE_TEST_SAMPLE_KERNELS), 0);
  // Looks up all three kernels, so that the ids freed with the first library have every chance of
  // being in use again.
  for (const char* name : {"vector_add", "block_sum", "matmul"}) EXPECT_TRUE(second.getKernel(name));
  Schedule runs = schedule();
  // The command object is still returned, but it carries the error as its id, so it cannot launch
  // the kernel now known by the old one.
  EXPECT_EQ(runs.createCommand(stale, 0).getImpl()->getId(), ORV_InvalidKernel);
  second.release();
}

// One create-release loop per kind of object. Released objects stay listed
// only until their list next grows, so nothing builds up however long the
// loop runs.
struct ChurnCase {
  const char* name;
  // One round must release everything it makes, or the list sizes and the memory would grow with
  // the number of rounds.
  void (*round)(Device& device, Library& samples);
};

class ChurnTest : public CpuLaunchTest, public ::testing::WithParamInterface<ChurnCase> {};

TEST_P(ChurnTest, ListsStayBoundedAndKeepNoMemory) {
  // The warm-up lets the lists and the allocator settle before the first measurement; 20000 rounds
  // then make even a small leak per round stand out.
  constexpr int kWarmup = 500, kRounds = 20000;
  auto listed = [&] {
    // Adds up the device's lists, the system's buffers and catalogs, and the library's kernels, so
    // the same check serves every row: an entry left behind by each round would raise the sum by
    // 20000.
    return device.getBuffers().size() + device.getSchedules().size() + device.getLibraries().size() +
           device.getStreams().size() + device.getEvents().size() + system->getBuffers().size() +
           system->getCatalogs().size() + samples.getKernels().size();
  };
  for (int i = 0; i < kWarmup; ++i) GetParam().round(device, samples);
  // Both starting values are taken after the warm-up, since its first allocations would otherwise
  // count as growth.
  const size_t before = listed();
  const long resident = orvane_test::residentBytes();
  for (int i = 0; i < kRounds; ++i) GetParam().round(device, samples);
  // Resident memory is a noisy measure, so the check below allows 16 bytes a round, 320000 in
  // total, instead of asking for zero.
  const long grown = orvane_test::residentBytes() - resident;
  EXPECT_EQ(listed(), before);
  // Checked in plain builds only (resident_memory.h).
#if ORVANE_TEST_PLAIN_ALLOCATOR
  EXPECT_LT(grown, 16L * kRounds) << grown << " bytes over " << kRounds << " rounds";
#else
  (void)grown;
#endif
}

// At namespace scope because the row lambdas must convert to function pointers and so cannot
// capture anything.
const Layout kFourFloats = [] {
  unsigned long long dims[] = {4};
  return Layout(dims, 1, ORV_DataType_F32);
}();
// Source data for the buffers below; its length has to match the four elements of kFourFloats.
float fourFloats[4] = {};

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChurnTest,
    ::testing::Values(
        ChurnCase{"Buffer", [](Device& d, Library&) { d.createBuffer(kFourFloats, fourFloats, 0).release(); }},
        ChurnCase{"HostBuffer",
                  [](Device&, Library&) { orvane::getSystem().createBuffer(kFourFloats, fourFloats, 0).release(); }},
        ChurnCase{"Schedule", [](Device& d, Library&) { d.createSchedule(0).release(); }},
        ChurnCase{"ScheduleWithArguments",
                  [](Device& d, Library& samples) {
                    Buffer buffer = d.createBuffer(kFourFloats, fourFloats, 0);
                    Schedule schedule = d.createSchedule(0);
                    Command command = schedule.createCommand(samples.getKernel("vector_add"), 0);
                    // The same buffer serves as both inputs and the output. It holds zeros, so the
                    // addition changes nothing and each round is alike.
                    for (unsigned i = 0; i < 3; ++i) command.setArgument(i, buffer, "v", 0);
                    command.setArgument(3, 4, "n", ORV_DataType_I32);
                    command.finalize({1, 1, 1}, {1, 1, 1}, 0);
                    EXPECT_EQ(schedule.run(Stream(), 0), ORV_Success);
                    // The schedule, whose command still holds the buffer, is released first.
                    // Neither object came from the fixture's helpers, so the row has to release
                    // both.
                    schedule.release();
                    buffer.release();
                  }},
        ChurnCase{"Library",
                  [](Device& d, Library&) { d.createLibrary(std::string(ORVANE_TEST_SCALE_KERNEL), 0).release(); }},
        ChurnCase{"Catalog",
                  [](Device&, Library&) { orvane::getSystem().loadCatalog(ORVANE_TEST_SCALE_KERNEL).release(); }},
        ChurnCase{"Stream", [](Device& d, Library&) { d.createStream(0).release(); }}),
    [](const ::testing::TestParamInfo<ChurnCase>& row) { return std::string(row.param.name); });

// The usual cleanup loops over a list, a range-for and an index loop, release
// every element: a release leaves the list as it was.
template <class H>
void expectLoopReleasesAll(const orvane::Objects<H>& list, const std::function<H()>& make, bool indexLoop) {
  // Counts the entries that are still valid. `list` is obtained before make() runs, yet the
  // objects made later must show up in it, so it has to follow the owner's list and not be a
  // snapshot.
  auto valid = [&] {
    size_t count = 0;
    for (const H& handle : list) count += handle ? 1 : 0;
    return count;
  };
  std::vector<H> made;
  for (int i = 0; i < 6; ++i) made.push_back(make());
  for (const H& handle : made) ASSERT_TRUE(handle);
  if (indexLoop) {
    // The size is read again on each pass. If a release removed its entry, the rest would move
    // down and the loop would skip every other one: of six, it would release the first, third and
    // fifth and then stop.
    for (int i = 0; i < static_cast<int>(list.size()); ++i) list[i].release();
  } else {
    // Taken by value: releasing the copy releases the shared object, so the entry in the list
    // becomes invalid as well.
    for (H handle : list) handle.release();
  }
  // Checked through the handles kept from make(), so the result does not depend on what the list
  // shows.
  for (const H& handle : made) EXPECT_FALSE(handle);
  EXPECT_EQ(valid(), 0u) << "every element of the list, those made before included";
  EXPECT_GE(list.size(), made.size()) << "released, they stay listed";
}

struct LoopCase {
  const char* name;
  // `indexLoop` selects the index loop when true and the range-for when false.
  void (*run)(Device& device, Library& samples, bool indexLoop);
};

// The parameter pairs a kind with a loop style, so the five kinds give ten tests.
class CleanupLoopTest : public CpuLaunchTest, public ::testing::WithParamInterface<std::tuple<LoopCase, bool>> {};

TEST_P(CleanupLoopTest, ReleasesEveryElement) { std::get<0>(GetParam()).run(device, samples, std::get<1>(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Kinds, CleanupLoopTest,
                         ::testing::Combine(::testing::Values(LoopCase{"Buffers",
                                                                       [](Device& d, Library&, bool indexLoop) {
                                                                         expectLoopReleasesAll<Buffer>(
                                                                             d.getBuffers(),
                                                                             [&] {
                                                                               return d.createBuffer(kFourFloats,
                                                                                                     fourFloats, 0);
                                                                             },
                                                                             indexLoop);
                                                                       }},
                                                              LoopCase{"Schedules",
                                                                       [](Device& d, Library&, bool indexLoop) {
                                                                         expectLoopReleasesAll<Schedule>(
                                                                             d.getSchedules(),
                                                                             [&] { return d.createSchedule(0); },
                                                                             indexLoop);
                                                                       }},
                                                              LoopCase{"Commands",
                                                                       [](Device& d, Library& samples, bool indexLoop) {
                                                                         // Commands are listed by their schedule, so this row
                                                                         // makes one for itself and releases it at the end;
                                                                         // the fixture does not know of it.
                                                                         Schedule schedule = d.createSchedule(0);
                                                                         const orvane::Kernel kernel =
                                                                             samples.getKernel("vector_add");
                                                                         expectLoopReleasesAll<Command>(
                                                                             schedule.getCommands(),
                                                                             [&] {
                                                                               return schedule.createCommand(kernel, 0);
                                                                             },
                                                                             indexLoop);
                                                                         schedule.release();
                                                                       }},
                                                              LoopCase{
                                                                  "Libraries",
                                                                  [](Device& d, Library& samples, bool indexLoop) {
                                                                    // The fixture's own library is released with the
                                                                    // rest and made again for its tear-down.
                                                                    expectLoopReleasesAll<Library>(
                                                                        d.getLibraries(),
                                                                        [&] {
                                                                          return d.createLibrary(
                                                                              std::string(ORVANE_TEST_SCALE_KERNEL), 0);
                                                                        },
                                                                        indexLoop);
                                                                    // `samples` refers to the fixture's own member, so
                                                                    // this assignment is what tear-down releases.
                                                                    samples = d.createLibrary(
                                                                        std::string(ORVANE_TEST_SAMPLE_KERNELS), 0);
                                                                  }},
                                                              LoopCase{"HostBuffers",
                                                                       [](Device&, Library&, bool indexLoop) {
                                                                         // Host buffers are listed by the system, so this row
                                                                         // needs no device.
                                                                         orvane::System system = orvane::getSystem();
                                                                         expectLoopReleasesAll<Buffer>(
                                                                             system.getBuffers(),
                                                                             [&] {
                                                                               return system.createBuffer(
                                                                                   kFourFloats, fourFloats, 0);
                                                                             },
                                                                             indexLoop);
                                                                       }}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<LoopCase, bool>>& row) {
                           // Joins both parameters, giving names such as BuffersRangeFor and
                           // BuffersIndexLoop; the kind alone would appear twice.
                           return std::string(std::get<0>(row.param).name) +
                                  (std::get<1>(row.param) ? "IndexLoop" : "RangeFor");
                         });

// Releasing in creation order, as a cleanup loop over a list does, costs
// what releasing newest first costs: a release leaves its entry in place
// instead of searching the list and closing the gap. The two orders are timed
// against each other, checked in plain builds only like the bounds above.
template <class H, class Make>
double secondsToRelease(Make make, bool oldestFirst) {
  // Large enough for a quadratic cost to show: closing the gap after each release from the front
  // would move about 40000 * 40000 / 2 = 800 million entries, while releasing from the back would
  // move none.
  constexpr int kCount = 40000;
  std::vector<H> made;
  made.reserve(kCount);
  for (int i = 0; i < kCount; ++i) made.push_back(make());
  // The clock starts after the objects exist, so creating them is not part of the result.
  const auto start = std::chrono::steady_clock::now();
  if (oldestFirst)
    for (H& handle : made) handle.release();
  else
    for (auto it = made.rbegin(); it != made.rend(); ++it) it->release();
  // The time is taken before `made` is destroyed, so freeing the handles is not counted either.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct OrderCase {
  const char* name;
  // Returns the time in seconds for one order; the test calls it once for each.
  double (*seconds)(Device& device, Library& samples, bool oldestFirst);
};

class ReleaseOrderTest : public CpuLaunchTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ReleaseOrderTest, OldestFirstCostsAboutWhatNewestFirstDoes) {
  const double newestFirst = GetParam().seconds(device, samples, false);
  const double oldestFirst = GetParam().seconds(device, samples, true);
#if ORVANE_TEST_PLAIN_ALLOCATOR
  // Relative to the other order, so the speed of the machine largely cancels out. The fixed 0.05 s
  // covers noise on short times: with 0.02 s newest first, the limit is 0.11 s.
  EXPECT_LT(oldestFirst, 3 * newestFirst + 0.05)
      << oldestFirst << " s oldest first, " << newestFirst << " s newest first";
#else
  (void)newestFirst;
  (void)oldestFirst;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReleaseOrderTest,
    ::testing::Values(OrderCase{"Buffer",
                                [](Device& d, Library&, bool oldestFirst) {
                                  return secondsToRelease<Buffer>(
                                      [&] { return d.createBuffer(kFourFloats, fourFloats, 0); }, oldestFirst);
                                }},
                      OrderCase{"HostBuffer",
                                [](Device&, Library&, bool oldestFirst) {
                                  return secondsToRelease<Buffer>(
                                      [] { return orvane::getSystem().createBuffer(kFourFloats, fourFloats, 0); },
                                      oldestFirst);
                                }},
                      OrderCase{"Schedule",
                                [](Device& d, Library&, bool oldestFirst) {
                                  return secondsToRelease<Schedule>([&] { return d.createSchedule(0); }, oldestFirst);
                                }},
                      OrderCase{"Command",
                                [](Device& d, Library& samples, bool oldestFirst) {
                                  // Each timing gets a schedule of its own, so entries left by the
                                  // first order cannot slow down the second.
                                  Schedule schedule = d.createSchedule(0);
                                  const orvane::Kernel kernel = samples.getKernel("vector_add");
                                  const double seconds = secondsToRelease<Command>(
                                      [&] { return schedule.createCommand(kernel, 0); }, oldestFirst);
                                  // Released after the timing has ended, so the cost of the
                                  // schedule itself stays out of `seconds`.
                                  schedule.release();
                                  return seconds;
                                }}),
    [](const ::testing::TestParamInfo<OrderCase>& row) { return std::string(row.param.name); });

}  // namespace
