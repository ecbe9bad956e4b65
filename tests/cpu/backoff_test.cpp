// The pacing of the plugin's polling loops.
#include "backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orv::rt;

namespace {

// Rounds a loop polls before its backoff says block, counting up to `cap`.
unsigned roundsPolled(const Cadence& cadence, unsigned cap) {
  Backoff backoff(cadence);
  unsigned rounds = 0;
  for (; rounds < cap && backoff.polling(); backoff.pause()) ++rounds;
  return rounds;
}

TEST(Backoff, EveryLoopEndsOrWaitsOnlyForAHandOver) {
  EXPECT_EQ(roundsPolled(kLockTry, 1'000'000), 2000u);
  // A hand-over is a few instructions away: it never stops on its own.
  EXPECT_EQ(roundsPolled(kHandOver, 100'000), 100'000u);
  // Timed loops end once their time is spent.
  EXPECT_LT(roundsPolled(kLaunchWait, 100'000'000), 100'000'000u);
  EXPECT_LT(roundsPolled(kIdleWorker, 100'000'000), 100'000'000u);
}

// Twice the host's launch gap, within the shortest and longest idle budgets.
TEST(IdleBudget, CoversTwiceTheLaunchGapWithinItsBounds) {
  using std::chrono::microseconds;
  const struct {
    microseconds gap, budget;
  } rows[] = {
      {microseconds(0), kIdleWorker.budget},
      {microseconds(-5), kIdleWorker.budget},  // a clock step back
      {microseconds(300), kIdleWorker.budget},
      {microseconds(1000), microseconds(2000)},
      {microseconds(1500), microseconds(3000)},
      {microseconds(10'000), kIdleWorkerLongest},
      {microseconds(3'600'000'000LL), kIdleWorkerLongest},
  };
  for (const auto& row : rows) EXPECT_EQ(idleBudget(row.gap), row.budget) << row.gap.count() << " us";
}

// A loop given a budget of its own stops polling once that is spent.
TEST(Backoff, AGivenBudgetEndsThePolling) {
  Backoff backoff(kLaunchWait, std::chrono::microseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  while (!backoff.looking()) backoff.pause();  // only these rounds read the clock
  EXPECT_FALSE(backoff.polling());
}

}  // namespace
