// Runtime discovery: two plugins of one name and a file that is no plugin,
// found in three runtime folders in that order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/system.h"
#include "test_support.h"

using orvane::Runtime;
using orvane::System;

namespace {

// The two twins share their name, so the description is what tells them apart.
std::string description(const Runtime& runtime) { return runtime.getProp<std::string>(RP_Description); }

// Ids follow the folder order, so both twins stay reachable by index, while a lookup by name gives
// the later one, index 1.
TEST(DiscoveryTest, EveryFileIsARuntimeAndTheLaterNameWins) {
  System system = orvane::getSystem();
  ASSERT_EQ(system.getRuntimes().size(), 3u);
  // A runtime that does not answer RP_Name yields an empty string, which is also the name that
  // finds it below.
  for (int id = 0; id < 3; ++id)
    EXPECT_EQ(system.getRuntimes()[id].getProp<std::string>(RP_Name), id < 2 ? "twin" : "");

  EXPECT_EQ(description(system.getRuntime(0)), "first");
  EXPECT_EQ(description(system.getRuntime(1)), "second");
  EXPECT_EQ(description(system.getRuntime("twin")), "second");
  EXPECT_FALSE(system.getRuntime("twin") != system.getRuntime(1));
  EXPECT_EQ(system.getRuntime(0).getDevices().size(), 1u);

  // The text file: listed, nameless, without devices.
  const Runtime text = system.getRuntime("");
  ASSERT_TRUE(text);
  EXPECT_FALSE(text != system.getRuntime(2));
  EXPECT_EQ(text.getDevices().size(), 0u);
}

TEST(DiscoveryTest, OutOfRangeIndexesAndUnknownNamesGiveEmptyRuntimes) {
  System system = orvane::getSystem();
  // 3 is the first index past the end, as three runtimes are listed.
  for (int index : {-1, 3, 1 << 30}) EXPECT_FALSE(system.getRuntime(index).getImpl()) << index;
  // Names are compared with case: twin exists, Twin does not.
  EXPECT_FALSE(system.getRuntime("Twin").getImpl());
  EXPECT_FALSE(system.getRuntime("cpu").getImpl());
}

TEST(DiscoveryTest, EveryCallSharesTheOneSystem) {
  System first = orvane::getSystem();
  System second = orvane::getSystem();
  // Equal list pointers show that both handles use the same list, not equal copies.
  EXPECT_EQ(first.getRuntimes().getList(), second.getRuntimes().getList());
  EXPECT_EQ(first.getProperty(RP_Name), std::nullopt);
}

}  // namespace
