// ORVANE_CPU_PROCESSOR_COUNT: a count from 1 to 4096 replaces the detected
// one; any other text leaves the detected count, with one warning line.
#include "processor_info.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using orv::rt::detectProcessors;

namespace {

struct CountCase {
  const char* name;
  const char* text;
  std::uint32_t count;  // 0: the detected count, with a warning
};
// GoogleTest finds this overload by argument-dependent lookup and prints a failing row by its name
// instead of as raw bytes.
void PrintTo(const CountCase& row, std::ostream* out) { *out << row.name; }

class ProcessorCount : public ::testing::TestWithParam<CountCase> {
 protected:
  // Runs after a failed expectation too, so one row's override cannot leak into later tests in the
  // process.
  void TearDown() override { unsetenv("ORVANE_CPU_PROCESSOR_COUNT"); }
};

TEST_P(ProcessorCount, ReplacesTheDetectedCountOrWarnsOnce) {
  const CountCase& row = GetParam();
  // A value inherited from the environment would otherwise pass for the detected count.
  unsetenv("ORVANE_CPU_PROCESSOR_COUNT");
  const std::uint32_t detected = detectProcessors().count;
  setenv("ORVANE_CPU_PROCESSOR_COUNT", row.text, 1);
  orvane_test::LogCapture log;
  EXPECT_EQ(detectProcessors().count, row.count != 0 ? row.count : detected);
  std::vector<std::string> warnings;
  // Comparing whole vectors checks both directions: "3" expects an empty list, so a stray line
  // fails, while "4097" expects exactly this line, so a missing or repeated warning fails.
  if (row.count == 0)
    warnings.push_back("warn | orv-api:cpu_rt       | ORVANE_CPU_PROCESSOR_COUNT '" + std::string(row.text) +
                       "' is not a count from 1 to 4096; using the detected count " + std::to_string(detected));
  EXPECT_EQ(log.matching("ORVANE_CPU_PROCESSOR_COUNT"), warnings);
}

// The rows sit on both sides of each bound: 1 and 4096 are taken, 0 and 4097 refused. "8abc" and
// "2.5" must not be cut to 8 and 2, and the 23-digit text exceeds 64 bits, so a parser that wraps
// or saturates is tested too.
INSTANTIATE_TEST_SUITE_P(Rows, ProcessorCount,
                         ::testing::Values(CountCase{"Three", "3", 3}, CountCase{"One", "1", 1},
                                           CountCase{"Largest", "4096", 4096}, CountCase{"Zero", "0", 0},
                                           CountCase{"MinusOne", "-1", 0}, CountCase{"JustTooMany", "4097", 0},
                                           CountCase{"FarTooMany", "99999999", 0},
                                           CountCase{"BeyondUnsignedLong", "99999999999999999999999", 0},
                                           CountCase{"Letters", "abc", 0}, CountCase{"TrailingLetters", "8abc", 0},
                                           CountCase{"Fraction", "2.5", 0}),
                         [](const ::testing::TestParamInfo<CountCase>& row) { return std::string(row.param.name); });

TEST(ProcessorCountUnset, EmptyOrUnsetIsTheDetectedCountSilently) {
  unsetenv("ORVANE_CPU_PROCESSOR_COUNT");
  const std::uint32_t detected = detectProcessors().count;
  EXPECT_GE(detected, 1u);
  // One capture spans both calls below, so the final check covers the empty and the unset variable
  // together.
  orvane_test::LogCapture log;
  setenv("ORVANE_CPU_PROCESSOR_COUNT", "", 1);
  EXPECT_EQ(detectProcessors().count, detected);
  unsetenv("ORVANE_CPU_PROCESSOR_COUNT");
  EXPECT_EQ(detectProcessors().count, detected);
  EXPECT_TRUE(log.matching("ORVANE_CPU_PROCESSOR_COUNT").empty());
}

}  // namespace
