// Objects whose parent chain no longer reaches a valid runtime: every call
// gives -80 or an empty value, without a plugin call and without a line
// from the call wrappers (a buffer's copy and fill still log their own).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane/buffer.h"
#include "orvane/command.h"
#include "orvane/device.h"
#include "orvane/layout.h"
#include "orvane/runtime.h"
#include "orvane/schedule.h"
#include "orvane/stream.h"
#include "scripted_device.h"

using orvane::Buffer;
using orvane::Command;
using orvane::Device;
using orvane::Kernel;
using orvane::Layout;
using orvane::Runtime;
using orvane::Schedule;
using orvane::Stream;
using orvane_test::LogCapture;
using orvane_test::ScriptedDeviceTest;

namespace {

enum class Cut {
  DeviceReleasedStillHeld,
  DeviceDestroyedByARuntimeRelease,
  RuntimeReleasedStillListed,
  RuntimeDestroyed,
  BufferOfADestroyedRuntimeSetOnAnotherRuntime,
};

struct OrphanCase {
  const char* name;
  Cut cut;
  _orv_status argumentStatus;
  std::vector<std::string> calls;  // the only plugin calls expected
};
void PrintTo(const OrphanCase& row, std::ostream* out) { *out << row.name; }

// What a program still holds after the cut. An empty device or schedule
// handle means the row has none to try (destroyed, or not orphaned).
struct Held {
  Runtime runtime;  // keeps a released runtime listed, or the other runtime alive
  Device device;
  Buffer buffer;
  Schedule schedule;
  Command command;
};

class OrphanTest : public ScriptedDeviceTest, public ::testing::WithParamInterface<OrphanCase> {
 protected:
  void SetUp() override {
    ScriptedDeviceTest::SetUp();
    // Answers the plugin would give if it were asked.
    plugin.setInt(RF_orvGetBufferProperty, RP_Value, 0x1000);
    plugin.setResult(RF_orvCreateBuffer, 7);
    plugin.setResult(RF_orvCreateSchedule, 1);
    plugin.setResult(RF_orvCreateCommand, 5);
  }

  // Device 0 of `owner` with buffer 7, schedule 1 and command 5 on it.
  static Held build(const Runtime& owner) {
    Held held;
    held.device = owner.getDevice(0);
    unsigned long long dims[] = {4};
    held.buffer = held.device.createBuffer(Layout(dims, 1, ORV_DataType_F32), nullptr, 0);
    held.schedule = held.device.createSchedule(0);
    held.command = held.schedule.createCommand(Kernel(), 0);
    return held;
  }

  Held cut(Cut how) {
    makeDevice();
    Held held = build(runtime);
    switch (how) {
      case Cut::DeviceReleasedStillHeld:
        Device(held.device).release();
        break;
      case Cut::DeviceDestroyedByARuntimeRelease:
        held.runtime = runtime;
        held.device = Device();
        runtime.release();
        break;
      case Cut::RuntimeReleasedStillListed:
        held.runtime = runtime;
        runtime.release();
        break;
      case Cut::RuntimeDestroyed:
        runtime = Runtime();
        break;
      case Cut::BufferOfADestroyedRuntimeSetOnAnotherRuntime: {
        const Runtime other(orvane::detail::Impl(nullptr, 1, 0), ORVANE_TEST_SCRIPTED_PLUGIN);
        const Held there = build(other);
        held = Held{other, Device(), held.buffer, Schedule(), there.command};
        runtime = Runtime();
        break;
      }
    }
    mark();
    return held;
  }
};

TEST_P(OrphanTest, EveryCallGivesInvalidObjectWithoutReachingThePlugin) {
  const OrphanCase& row = GetParam();
  Held held = cut(row.cut);
  LogCapture log;
  float value = 0;
  EXPECT_EQ(held.buffer.copy(&value, 1), ORV_InvalidObject);
  EXPECT_EQ(held.buffer.fill(&value, 4), ORV_InvalidObject);
  EXPECT_EQ(held.buffer.getDataPtr(), nullptr);
  if (held.device.getImpl()) {
    EXPECT_EQ(held.device.getProperty(RP_Vendor), std::nullopt);
    const Schedule made = held.device.createSchedule(0);
    ASSERT_TRUE(made.getImpl());
    EXPECT_EQ(made.getImpl()->getId(), ORV_InvalidObject);
  }
  if (held.schedule.getImpl()) {
    EXPECT_EQ(held.schedule.run(Stream(), 0), ORV_InvalidObject);
  }
  EXPECT_EQ(held.command.setArgument<Buffer>(0, held.buffer, "", 0), row.argumentStatus);
  EXPECT_EQ(newCalls(), row.calls);
  // The buffer's own lines for copy and fill, and the new schedule's, which
  // names every schedule made; none from the call wrappers.
  std::vector<std::string> lines{"info | buffer     | copyData: from host: 16",
                                 "info | buffer     | fillData: on device: 16"};
  if (held.device.getImpl()) lines.push_back("info | schedule   | Schedule: -80");
  EXPECT_EQ(log.lines(), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, OrphanTest,
    ::testing::Values(
        OrphanCase{"DeviceReleasedStillHeld", Cut::DeviceReleasedStillHeld, ORV_InvalidObject, {}},
        OrphanCase{"DeviceDestroyedByARuntimeRelease", Cut::DeviceDestroyedByARuntimeRelease, ORV_InvalidObject, {}},
        OrphanCase{"RuntimeReleasedStillListed", Cut::RuntimeReleasedStillListed, ORV_InvalidObject, {}},
        OrphanCase{"RuntimeDestroyed", Cut::RuntimeDestroyed, ORV_InvalidObject, {}},
        // The other runtime's command is valid: it is told of no buffer
        // rather than of its own buffer 7.
        OrphanCase{"BufferOfADestroyedRuntimeSetOnAnotherRuntime",
                   Cut::BufferOfADestroyedRuntimeSetOnAnotherRuntime,
                   ORV_Success,
                   {"orvSetCommandArgument(5, 0, -80, \"\", 0)"}}),
    [](const ::testing::TestParamInfo<OrphanCase>& row) { return std::string(row.param.name); });

}  // namespace
