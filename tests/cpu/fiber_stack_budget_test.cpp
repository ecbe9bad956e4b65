// The fiber-stack budget on its own: how the mapping limit is shared between
// the workers' caches and running tasks, and how tasks wait for stacks.
#include "fiber_stack_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

using orv::rt::FiberStackBudget;
using orv::rt::LentStacks;

namespace {

// A machine and the shares it should get. Half the mappings at two per stack gives the stacks;
// caches take up to a quarter of them, at most 64 per worker. With 65530 mappings and 64 workers
// that is 16382 stacks, 4095 for caches, 63 per worker, and (16382 - 63 * 64) / 1024 = 12 tasks.
struct BudgetCase {
  const char* name;
  std::uint64_t mappings;
  std::uint32_t workers;
  std::uint32_t cached;
  std::uint64_t tasksOf1024;
};

class BudgetShares : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetShares, CachesTakeAQuarterAtMostAndTasksTheRest) {
  const BudgetCase& c = GetParam();
  FiberStackBudget budget(c.mappings, c.workers);
  EXPECT_EQ(budget.cachedPerWorker(), c.cached);
  EXPECT_EQ(budget.tasksThatFit(1024), c.tasksOf1024);
  // Stacks of every cache and of every task that fits, two mappings each,
  // stay within half of the limit.
  const std::uint64_t stacks = std::uint64_t{c.cached} * c.workers + budget.tasksThatFit(1024) * 1024;
  EXPECT_LE(2 * stacks, c.mappings / 2);
  EXPECT_EQ(budget.tasksThatFit(0), UINT64_MAX) << "no fibers, no stacks";
}

INSTANTIATE_TEST_SUITE_P(Machines, BudgetShares,
                         ::testing::Values(BudgetCase{"FifteenWorkers", 65530, 15, 64, 15},
                                           BudgetCase{"SixtyFourWorkers", 65530, 64, 63, 12},
                                           BudgetCase{"TwoHundredFiftySixWorkers", 65530, 256, 15, 12},
                                           BudgetCase{"LargerLimit", 262144, 256, 64, 48},
                                           BudgetCase{"NoWorkers", 65530, 0, 64, 15},
                                           BudgetCase{"TinyLimit", 2000, 4, 31, 0}),
                         [](const ::testing::TestParamInfo<BudgetCase>& row) { return std::string(row.param.name); });

TEST(FiberStackBudget, ATaskWaitsUntilAnotherGivesItsStacksBack) {
  FiberStackBudget budget(65530, 15);
  const std::uint32_t width = 1024;
  std::atomic<bool> lent{false};
  std::thread waiting;
  {
    // Fifteen loans of this width are all that fit, so the sixteenth must wait. The inner block
    // ends their lifetime before the join; otherwise the join would never return.
    LentStacks all[15] = {{budget, width}, {budget, width}, {budget, width}, {budget, width}, {budget, width},
                          {budget, width}, {budget, width}, {budget, width}, {budget, width}, {budget, width},
                          {budget, width}, {budget, width}, {budget, width}, {budget, width}, {budget, width}};
    // A failed ASSERT returns from the test, so these run before the thread starts: destroying a
    // joinable std::thread terminates the program.
    for (const LentStacks& one : all) ASSERT_TRUE(one);
    waiting = std::thread([&] {
      LentStacks more(budget, width);
      lent = static_cast<bool>(more);
    });
    // Gives the thread time to ask. A late start could hide a wrong loan but never fails the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(lent.load()) << "no stacks left to lend";
  }
  waiting.join();
  EXPECT_TRUE(lent.load());
}

TEST(FiberStackBudget, MoreThanTheWholeBudgetIsRefusedAtOnce) {
  FiberStackBudget budget(2000, 4);
  // Tasks can have 500 - 4 * 31 = 376 stacks here, so a wait for 1024 could never end.
  EXPECT_FALSE(LentStacks(budget, 1024));
  EXPECT_TRUE(LentStacks(budget, 100));
}

}  // namespace
