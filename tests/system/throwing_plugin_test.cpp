// Discovery beside a plugin that throws out of its property functions: that
// file is skipped with an error line, whatever it throws, and the CPU plugin
// found after it is still a runtime. One System per row, each discovering
// anew over the throwing plugin's folder and then the CPU plugin's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "system_impl.h"
#include "test_support.h"

using orvane::detail::SystemImpl;

namespace {

struct ThrowCase {
  const char* name;
  const char* thrown;  // ORVANE_TEST_THROW
  const char* reason;  // in the error line's parentheses
  size_t listed;       // runtimes in the list
};
void PrintTo(const ThrowCase& row, std::ostream* out) { *out << row.name; }

class ThrowingPlugin : public ::testing::TestWithParam<ThrowCase> {
 protected:
  void SetUp() override {
    setenv("ORVANE_RUNTIME_PATH", (std::string(THROWING_PLUGIN_DIR) + ":" + CPURT_DIR).c_str(), 1);
    setenv("ORVANE_TEST_THROW", GetParam().thrown, 1);
  }
  void TearDown() override { unsetenv("ORVANE_TEST_THROW"); }
};

TEST_P(ThrowingPlugin, CostsOnlyItsFileWithAnErrorLine) {
  const ThrowCase& row = GetParam();
  orvane_test::LogCapture log;
  std::shared_ptr<SystemImpl> system;
  ASSERT_NO_THROW(system = std::make_shared<SystemImpl>(0));
  const orvane::Runtime cpu = system->getRuntime("cpu");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu.getDevices().size(), 1u);
  EXPECT_EQ(system->getRuntimeList()->size(), row.listed);
  EXPECT_FALSE(system->getRuntime("throwing"));
  EXPECT_EQ(log.matching("Failed to load plugin"),
            std::vector<std::string>{std::string("erro | runtime    | Failed to load plugin: ") + THROWING_PLUGIN +
                                     " (" + row.reason + ")"});
}

constexpr const char* kNotStd = "an exception that is not a std::exception";

INSTANTIATE_TEST_SUITE_P(Rows, ThrowingPlugin,
                         ::testing::Values(ThrowCase{"IntFromTheRuntimeProperty", "int:runtime", kNotStd, 1},
                                           ThrowCase{"IntFromTheDeviceProperty", "int:device", kNotStd, 1},
                                           ThrowCase{"TextFromTheRuntimeProperty", "text:runtime", kNotStd, 1},
                                           // Binding keeps the runtime, without devices, before the
                                           // name query throws.
                                           ThrowCase{"StdExceptionFromTheRuntimeProperty", "std:runtime",
                                                     "thrown std::runtime_error", 2}),
                         [](const ::testing::TestParamInfo<ThrowCase>& row) { return std::string(row.param.name); });

// Without a throw the same file is a runtime of its own, so the rows above
// show what the throw costs.
TEST(ThrowingPluginQuiet, IsARuntimeBesideTheCpuPlugin) {
  setenv("ORVANE_RUNTIME_PATH", (std::string(THROWING_PLUGIN_DIR) + ":" + CPURT_DIR).c_str(), 1);
  unsetenv("ORVANE_TEST_THROW");
  const auto system = std::make_shared<SystemImpl>(0);
  EXPECT_EQ(system->getRuntimeList()->size(), 2u);
  EXPECT_TRUE(system->getRuntime("throwing"));
  EXPECT_TRUE(system->getRuntime("cpu"));
}

}  // namespace
