// The launch plan on its own: geometry without threads.
#include "launch_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using orv::rt::LaunchPlan;
using orv::rt::PlanFault;
using orv::rt::planLaunch;

namespace {

// Input and expected plan for one launch. The grid counts blocks, not calls: {4, 2, 1} is 8 blocks
// whatever the block size. Blocks per task are rounded up, so 17 blocks on 4 processors make runs
// of 5.
struct PlanCase {
  const char* name;
  orv_dim3 grid;
  orv_dim3 block;
  std::uint32_t shared;
  std::uint32_t processors;
  PlanFault fault;
  std::int64_t blocks, tasks, per_task, launched;
  std::uint64_t stride, shared_bytes;
};

// Lets GoogleTest print a case by its name. It must share the namespace of PlanCase to be found.
std::ostream& operator<<(std::ostream& out, const PlanCase& c) { return out << c.name; }

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, SplitsTheGrid) {
  const PlanCase& c = GetParam();
  LaunchPlan plan;
  // Fatal, because the fields below mean nothing if the fault differs.
  ASSERT_EQ(planLaunch(c.grid, c.block, c.shared, c.processors, &plan), c.fault);
  // Nothing in the plan is checked for a grid that is too large, so the zeros in those rows are
  // only fillers.
  if (c.fault == PlanFault::GridTooLarge) return;
  EXPECT_EQ(plan.block_count, c.blocks);
  EXPECT_EQ(plan.task_count, c.tasks);
  EXPECT_EQ(plan.blocks_per_task, c.per_task);
  EXPECT_EQ(plan.launched, c.launched);
  EXPECT_EQ(plan.stride, c.stride);
  // When the shared memory is too large, the split and the stride are still checked, but the total
  // has no value that fits.
  if (c.fault == PlanFault::None) {
    EXPECT_EQ(plan.shared_bytes, c.shared_bytes);
  }
}

constexpr std::uint32_t kU32Max = 0xffffffffu;

// The stride is the shared size rounded up to a multiple of 64, plus 64 for each x of the block:
// 100 bytes with block_x 32 give 128 + 2048 = 2176, and 8 tasks need 17408. It is zero when there
// is nothing to launch. The grid limit is tested from both sides: 2147483647 blocks pass, while
// 65536 * 32768 = 2147483648 is one too many.
INSTANTIATE_TEST_SUITE_P(
    Geometry, Plan,
    testing::Values(
        // Tasks at the end may get empty runs: 10 blocks as 8 runs of 2.
        PlanCase{"ten_on_eight", {10, 1, 1}, {2, 1, 1}, 0, 8, PlanFault::None, 10, 8, 2, 8, 0, 0},
        PlanCase{"three_on_eight", {3, 1, 1}, {1, 1, 1}, 0, 8, PlanFault::None, 3, 3, 1, 3, 0, 0},
        PlanCase{"grid_4x2", {4, 2, 1}, {32, 1, 1}, 0, 8, PlanFault::None, 8, 8, 1, 8, 0, 0},
        PlanCase{"many_blocks", {1000, 3, 7}, {1, 1, 1}, 0, 15, PlanFault::None, 21000, 15, 1400, 15, 0, 0},
        PlanCase{"rounded_up", {17, 1, 1}, {1, 1, 1}, 0, 4, PlanFault::None, 17, 4, 5, 4, 0, 0},
        PlanCase{"empty_grid", {0, 5, 5}, {4, 1, 1}, 64, 8, PlanFault::None, 0, 0, 0, 0, 0, 0},
        PlanCase{"no_processors", {10, 1, 1}, {4, 1, 1}, 64, 0, PlanFault::None, 10, 0, 0, 0, 0, 0},
        // No call to make: the log line still reports the tasks.
        PlanCase{"zero_block_x", {10, 1, 1}, {0, 1, 1}, 64, 8, PlanFault::None, 10, 8, 2, 0, 0, 0},
        PlanCase{"shared_100",
                 {8, 1, 1},
                 {32, 1, 1},
                 100,
                 8,
                 PlanFault::None,
                 8,
                 8,
                 1,
                 8,
                 128 + 32 * 64,
                 8 * (128 + 32 * 64)},
        PlanCase{"shared_aligned", {2, 1, 1}, {1, 1, 1}, 64, 8, PlanFault::None, 2, 2, 1, 2, 128, 256},
        PlanCase{
            "largest_grid", {2147483647u, 1, 1}, {1, 1, 1}, 0, 8, PlanFault::None, 2147483647, 8, 268435456, 8, 0, 0},
        PlanCase{"grid_over_int32", {65536, 32768, 1}, {1, 1, 1}, 0, 8, PlanFault::GridTooLarge, 0, 0, 0, 0, 0, 0},
        PlanCase{"grid_over_uint64",
                 {kU32Max, kU32Max, kU32Max},
                 {1, 1, 1},
                 0,
                 8,
                 PlanFault::GridTooLarge,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0},
        // The largest stride times the tasks does not fit in 64 bits.
        PlanCase{"shared_over_uint64",
                 {2147483647u, 1, 1},
                 {kU32Max, 1, 1},
                 kU32Max,
                 kU32Max,
                 PlanFault::SharedTooLarge,
                 2147483647,
                 2147483647,
                 1,
                 2147483647,
                 (std::uint64_t{kU32Max} + 1) + 64 * std::uint64_t{kU32Max},
                 0}),
    [](const testing::TestParamInfo<PlanCase>& row) { return std::string(row.param.name); });

}  // namespace
