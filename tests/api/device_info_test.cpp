// The device-information database. It is filled once per process, so each
// case runs in a process of its own with its own ORVANE_DEVICE_PATH (set by
// the ctest entry; a case skips itself under another environment).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/device_info.h"
#include "test_support.h"

using orvane::Info;
using orvane::Property;
using orvane_test::LogCapture;

namespace {

const char* devicePath() { return std::getenv("ORVANE_DEVICE_PATH"); }

std::vector<std::string> sortedKeys() {
  std::vector<std::string> keys;
  for (const auto& entry : orvane::getDeviceInfoDB()) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(DeviceInfoDB, TwoDirectories) {
  const std::string first = ORVANE_TEST_FIXTURES "/device_lib_first";
  const std::string second = ORVANE_TEST_FIXTURES "/device_lib_second";
  if (devicePath() == nullptr || devicePath() != first + ":" + second) GTEST_SKIP() << "needs its own process";
  LogCapture log;
  EXPECT_EQ(sortedKeys(),
            (std::vector<std::string>{"", "acme-gpu-x1", "acme.gpu-x1", "bare", "beta-npu-n2", "broken"}));
  EXPECT_EQ(log.matching("File: ").size(), 7u) << "every file is logged, the dropped one too";
  EXPECT_EQ(log.matching("File: acme-gpu-x1.yaml").at(0), "info | device_inf | File: acme-gpu-x1.yaml");
  EXPECT_TRUE(log.matching("not set").empty());

  // The first file found for a key wins, and nothing is read yet.
  EXPECT_TRUE(log.matching("Loaded json").empty());
  const Info x1 = orvane::lookupDeviceInfo("acme-gpu-x1");
  ASSERT_TRUE(x1);
  EXPECT_EQ(x1.getProp<std::string>(RP_Name), "Acme X1");
  EXPECT_EQ(x1.getProp<int64_t>(RP_GlobalMemorySize), 8589934592);
  EXPECT_EQ(x1.getNode({"SubUnits"})->value.size(), 2u);
  EXPECT_EQ(orvane::lookupDeviceInfo("acme-gpu-x1").getImpl(), x1.getImpl()) << "one shared document";
  EXPECT_EQ(log.matching("Loaded json").size(), 1u);

  EXPECT_EQ(orvane::lookupDeviceInfo("acme.gpu-x1").getProp<std::string>(RP_Name), "dotted");
  EXPECT_EQ(orvane::lookupDeviceInfo("bare").getProp<std::string>(RP_Name), "bare");
  EXPECT_EQ(orvane::lookupDeviceInfo("").getProp<std::string>(RP_Name), "hidden");
  EXPECT_FALSE(orvane::lookupDeviceInfo("ACME-GPU-X1")) << "keys match case-sensitively";
  EXPECT_FALSE(orvane::lookupDeviceInfo("acme-gpu")) << "keys match exactly";

  // A broken file is registered; it fails at its first query.
  const Info broken = orvane::lookupDeviceInfo("broken");
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken.getProperty(RP_Name));
  EXPECT_EQ(log.matching("Failed to load").size(), 1u);
}

TEST(DeviceInfoDB, UnsetReadsTheDefaultFolder) {
  if (devicePath() != nullptr) GTEST_SKIP() << "needs ORVANE_DEVICE_PATH unset";
  LogCapture log;
  EXPECT_EQ(sortedKeys(), std::vector<std::string>{"acme-cpu-z"});
  EXPECT_EQ(log.lines().at(0), "warn | utility    | ORVANE_DEVICE_PATH environment variable is not set.");
  EXPECT_EQ(log.lines().at(1), "info | utility    | Reading directory: ./device_lib");
  EXPECT_EQ(orvane::lookupDeviceInfo("acme-cpu-z").getProp<std::string>(RP_Name), "default");
}

TEST(DeviceInfoDB, EmptyVariableGivesAnEmptyDatabaseSilently) {
  if (devicePath() == nullptr || devicePath()[0] != '\0') GTEST_SKIP() << "needs ORVANE_DEVICE_PATH empty";
  LogCapture log;
  EXPECT_TRUE(orvane::getDeviceInfoDB().empty());
  EXPECT_FALSE(orvane::lookupDeviceInfo("acme-cpu-z"));
  EXPECT_TRUE(log.lines().empty());
}

TEST(DeviceInfoDB, MissingFolderGivesAnEmptyDatabase) {
  const std::string missing = ORVANE_TEST_FIXTURES "/no_such_folder";
  if (devicePath() == nullptr || devicePath() != missing) GTEST_SKIP() << "needs its own process";
  LogCapture log;
  EXPECT_FALSE(orvane::lookupDeviceInfo("acme-gpu-x1"));
  EXPECT_TRUE(orvane::getDeviceInfoDB().empty());
  EXPECT_EQ(log.matching("Error iterating environment paths").size(), 1u);
}

// The folder is the build's own; its files are written before the database
// is first used.
TEST(DeviceInfoDB, DeepFiles) {
  if (devicePath() == nullptr || std::string(devicePath()).find("device_lib_deep") == std::string::npos)
    GTEST_SKIP() << "needs its own process";
  std::filesystem::create_directories(devicePath());
  std::ofstream(std::string(devicePath()) + "/deep-gpu-d1.json")
      << "{\"Name\": \"deep\", \"Deep\": " << orvane_test::nestedJson(999) << "}";
  std::ofstream(std::string(devicePath()) + "/deeper-gpu-d2.json")
      << "{\"Name\": \"deeper\", \"Deep\": " << orvane_test::nestedJson(999999) << "}";
  LogCapture log;
  const Info deep = orvane::lookupDeviceInfo("deep-gpu-d1");
  EXPECT_EQ(deep.getProp<std::string>(RP_Name), "deep");
  EXPECT_EQ(deep.getNode({"Deep"})->value.size(), 1u) << "a copy 999 levels deep";
  // Far beyond the limit: refused in a child, where exhausting the stack
  // could not take the test with it.
  EXPECT_EXIT(
      {
        const Info deeper = orvane::lookupDeviceInfo("deeper-gpu-d2");
        const bool refused = deeper && !deeper.getProperty(RP_Name) && deeper.getNode({})->value.is_null();
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The child may have logged its refusal; the good file loaded.
  for (const std::string& line : log.matching("Failed")) EXPECT_EQ(line.find("deep-gpu-d1"), std::string::npos) << line;
}

}  // namespace
