// The fiber-stack budget on its own: how much of the mapping limit stacks
// take, and how tasks wait for stacks.
#include "child_process.h"
#include "fiber_stack_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::rt::FiberStackBudget;
using orv::rt::LentStacks;

namespace {

struct BudgetCase {
  const char* name;
  std::uint64_t mappings;
  std::uint64_t stacks;
  std::uint64_t tasksOf1024;
};

class BudgetShares : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetShares, StacksTakeHalfOfTheMappingsInUseOrCached) {
  const BudgetCase& c = GetParam();
  FiberStackBudget budget(c.mappings);
  EXPECT_EQ(budget.stacks(), c.stacks);
  EXPECT_EQ(budget.tasksThatFit(1024), c.tasksOf1024);
  EXPECT_LE(2 * budget.tasksThatFit(1024) * 1024, c.mappings / 2);
  EXPECT_EQ(budget.tasksThatFit(0), UINT64_MAX) << "no fibers, no stacks";
  // Mapped stacks, cached or not, are granted up to the same half.
  EXPECT_EQ(budget.reserveMapped(c.stacks + 5), c.stacks);
  EXPECT_EQ(budget.reserveMapped(1), 0u);
  budget.releaseMapped(3);
  EXPECT_EQ(budget.reserveMapped(10), 3u);
}

INSTANTIATE_TEST_SUITE_P(Machines, BudgetShares,
                         ::testing::Values(BudgetCase{"DefaultLimit", 65530, 16382, 15},
                                           BudgetCase{"LargerLimit", 262144, 65536, 64},
                                           BudgetCase{"TinyLimit", 2000, 500, 0}),
                         [](const ::testing::TestParamInfo<BudgetCase>& row) { return std::string(row.param.name); });

TEST(FiberStackBudget, ATaskWaitsUntilAnotherGivesItsStacksBack) {
  FiberStackBudget budget(65530);
  const std::uint32_t width = 1024;
  std::atomic<bool> lent{false};
  std::thread waiting;
  {
    LentStacks all[15] = {{budget, width}, {budget, width}, {budget, width}, {budget, width}, {budget, width},
                          {budget, width}, {budget, width}, {budget, width}, {budget, width}, {budget, width},
                          {budget, width}, {budget, width}, {budget, width}, {budget, width}, {budget, width}};
    for (const LentStacks& one : all) ASSERT_TRUE(one);
    waiting = std::thread([&] {
      LentStacks more(budget, width);
      lent = static_cast<bool>(more);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(lent.load()) << "no stacks left to lend";
  }
  waiting.join();
  EXPECT_TRUE(lent.load());
}

TEST(FiberStackBudget, MoreThanTheWholeBudgetIsRefusedAtOnce) {
  FiberStackBudget budget(2000);
  EXPECT_FALSE(LentStacks(budget, 1024));
  EXPECT_TRUE(LentStacks(budget, 100));
}

using orv_test::waitForChild;

// A child of fork has none of the parent's tasks or waiting threads: the
// stacks the tasks hold never come back there. A child's task that only they
// could serve is refused at once instead of waiting forever; the rest still
// lends and comes back.
TEST(FiberStackBudget, ChildOfForkCountsTheParentsLentStacksAsGone) {
  FiberStackBudget budget(400);  // 100 stacks
  ASSERT_EQ(budget.tasksThatFit(50), 2u);
  std::optional<LentStacks> parents;
  parents.emplace(budget, 60);
  ASSERT_TRUE(*parents);
  std::atomic<bool> started{false};
  std::thread waiting([&] {
    started = true;
    LentStacks more(budget, 50);  // waits: 40 are left
  });
  while (!started.load()) std::this_thread::yield();

  budget.lockForFork();
  const pid_t child = fork();
  if (child == 0) {
    budget.unlockAfterForkInChild();
    int code = 0;
    if (budget.tasksThatFit(50) != 0)
      code = 2;
    else if (LentStacks(budget, 50))
      code = 3;
    else if (!LentStacks(budget, 40))
      code = 4;
    std::_Exit(code);
  }
  budget.unlockAfterFork();
  EXPECT_GE(child, 0);
  if (child > 0) {
    EXPECT_EQ(waitForChild(child), 0) << "2, 3: the parent's stacks still counted; 4: nothing lent; 1000: hung";
  }
  EXPECT_EQ(budget.tasksThatFit(50), 2u) << "the parent's budget is its own";
  parents.reset();
  waiting.join();
}

}  // namespace
