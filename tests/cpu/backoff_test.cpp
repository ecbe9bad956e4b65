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

}  // namespace
