// Schedules: command creation, event commands, runs, release.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/buffer.h"
#include "orvane/device.h"
#include "orvane/schedule.h"
#include "schedule_impl.h"
#include "scripted_device.h"

using orvane::Buffer;
using orvane::Command;
using orvane::Device;
using orvane::Event;
using orvane::Kernel;
using orvane::Schedule;
using orvane::Stream;
using orvane_test::LogCapture;
using orvane_test::ScriptedDeviceTest;

namespace {

// Runs schedules against a scripted plugin that answers with preset results and records the calls
// it gets. The fixture makes a device and a schedule with id 4, then calls mark(), so that
// newCalls() lists just what a test does afterwards. setResult gives a function's standing answer,
// while pushResult queues answers that are used up first, in order, so they must be queued before
// the call they are meant for. Tests compare the recorded calls, the returned statuses and the
// captured log lines.
class ScheduleTest : public ScriptedDeviceTest {
 protected:
  void SetUp() override {
    ScriptedDeviceTest::SetUp();
    device = makeDevice();
    // Must precede createSchedule: this answer becomes the schedule's id, the leading 4 in the
    // expected call lines.
    plugin.setResult(RF_orvCreateSchedule, 4);
    schedule = device.createSchedule(2);
    mark();
  }
  // Tests that need a released device or schedule release it through a temporary copy, so these
  // handles still reach the object afterwards.
  Device device;
  Schedule schedule;
};

TEST_F(ScheduleTest, CommandsAreListedInCallOrderFailedOnesToo) {
  LogCapture log;
  // Taken while the list is empty; it shows the commands created later without being fetched
  // again.
  const auto view = schedule.getCommands();
  EXPECT_EQ(view.size(), 0u);
  plugin.setResult(RF_orvCreateLibraryFromFile, 1);
  plugin.setResult(RF_orvGetKernel, 6);
  const Kernel kernel = device.createLibrary(std::string("k.so"), 0).getKernel("k");
  // Hides the library and kernel calls above from the newCalls() check.
  mark();
  plugin.pushResult(RF_orvCreateCommand, 10);
  // The second creation fails in the plugin, but the command is still listed and its handle tests
  // false.
  plugin.pushResult(RF_orvCreateCommand, ORV_InvalidKernel);
  const Command first = schedule.createCommand(kernel, 3);
  const Command second = schedule.createCommand(Kernel(), 0);
  // An empty kernel handle is sent as -80, ORV_InvalidObject. The schedule does not refuse it
  // itself but leaves the verdict to the plugin.
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvCreateCommand(4, 6, 3)", "orvCreateCommand(4, -80, 0)"}));
  ASSERT_EQ(view.size(), 2u);
  EXPECT_FALSE(view[0] != first);
  EXPECT_FALSE(view[1] != second);
  EXPECT_EQ(first.getImpl()->getSettings(), 3u);
  EXPECT_FALSE(first.getKernel() != kernel);
  EXPECT_FALSE(second);
  EXPECT_EQ(log.matching("orvCreateCommand:"),
            std::vector<std::string>{"erro | schedule   | orvCreateCommand: InvalidKernel"});
}

TEST_F(ScheduleTest, FailedKernelIdIsPassedAsItIs) {
  plugin.setResult(RF_orvCreateLibraryFromFile, 1);
  plugin.setResult(RF_orvGetKernel, ORV_InvalidKernelName);
  const Kernel missing = device.createLibrary(std::string("k.so"), 0).getKernel("gone");
  mark();
  schedule.createCommand(missing, 0);
  // A kernel whose lookup failed carries the error as its id, here -46, and that number is sent
  // rather than the -80 of an empty handle.
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvCreateCommand(4, -46, 0)"});
}

TEST_F(ScheduleTest, SignalCommandsMakeAnEventOnlyWhenTheyHaveNoValidOne) {
  plugin.pushResult(RF_orvCreateEvent, 7);
  plugin.pushResult(RF_orvCreateEvent, 8);
  plugin.pushResult(RF_orvCreateEvent, 9);
  plugin.setResult(RF_orvCreateSignalCommand, 20);
  // No event is given, so one is made first and gets id 7.
  const Command fresh = schedule.createSignalCommand(1, 0);
  const Event given = fresh.getEvent();
  // Event 7 is valid and is used again, so no orvCreateEvent call comes before this command.
  const Command reused = schedule.createSignalCommand(given, 2, 5);
  // Built by hand under the device with an error status as its id: the handle is not empty, but
  // the event is not valid.
  Event failed(orvane::detail::Impl(device.getImpl().get(), ORV_InvalidValue, 0), 1);
  // The failed event is replaced by a new one, id 8; the empty handle in the next call leads to id
  // 9.
  const Command replaced = schedule.createSignalCommand(failed, 3, 0);
  const Command emptied = schedule.createSignalCommand(Event(), 4, 0);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvCreateEvent(0, 0, 0)", "orvCreateSignalCommand(4, 7, 1, 0)",
                                                  "orvCreateSignalCommand(4, 7, 2, 5)", "orvCreateEvent(0, 0, 0)",
                                                  "orvCreateSignalCommand(4, 8, 3, 0)", "orvCreateEvent(0, 0, 0)",
                                                  "orvCreateSignalCommand(4, 9, 4, 0)"}));
  EXPECT_FALSE(reused.getEvent() != given);
  EXPECT_EQ(failed.getImpl()->getId(), ORV_InvalidValue) << "the caller's handle is unchanged";
  // Events 7, 8 and 9. The reused event is not listed again, and the hand-built one was never
  // added.
  EXPECT_EQ(device.getEvents().size(), 3u);
  EXPECT_FALSE(fresh.getKernel().getImpl());
}

TEST_F(ScheduleTest, WaitCommandsNeverMakeAnEvent) {
  schedule.createWaitCommand(Event(), 3, 1);
  // Unlike a signal command, a wait command sends the empty event on as -80; the value 3 and the
  // settings 1 follow unchanged.
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvCreateWaitCommand(4, -80, 3, 1)"});
  EXPECT_EQ(device.getEvents().size(), 0u);
  EXPECT_EQ(schedule.getCommands().size(), 1u);
}

TEST_F(ScheduleTest, RunPassesTheStreamIdAndSettingsUnchanged) {
  const Stream stream = device.createStream(0);
  plugin.pushResult(RF_orvRunSchedule, 0);
  plugin.pushResult(RF_orvRunSchedule, ORV_InvalidStream);
  mark();
  EXPECT_EQ(schedule.run(stream, 8), ORV_Success);
  // An empty stream is sent as -80, and the plugin's status comes back to the caller.
  EXPECT_EQ(schedule.run(Stream(), 2), ORV_InvalidStream);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvRunSchedule(4, 0, 8)", "orvRunSchedule(4, -80, 2)"}));
  plugin.setDouble(RF_orvGetScheduleProperty, RP_ElapsedTime, 1.5);
  EXPECT_EQ(schedule.getProp<double>(RP_ElapsedTime), 1.5);
}

// A run is refused, without a plugin call, while the schedule holds a
// command the plugin never made or one whose last setting of some slot
// failed; the error line names the command's place and the slot. A slot set
// again successfully, a released command, a slot never set and an index with
// no slot leave the run to the plugin.
struct RefusedRunCase {
  // Also used as the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Makes the schedule's second command and sets it up.
  void (*second)(Schedule& schedule, ScriptedPlugin& plugin);
  const char* error;  // null: the run reaches the plugin
};

// ScheduleTest already brings in the gtest base class, so just the parameter interface is added;
// TestWithParam would bring in a second base.
class RefusedRunTest : public ScheduleTest, public ::testing::WithParamInterface<RefusedRunCase> {};

TEST_P(RefusedRunTest, RunsOnlyWhatEveryStepMade) {
  // Both commands get id 10 unless a row queues a failure, so the 1 in the error lines can only be
  // the command's place, counted from 0.
  plugin.setResult(RF_orvCreateCommand, 10);
  Command first = schedule.createCommand(Kernel(), 0);
  ASSERT_EQ(first.setArgument<int>(0, 1, "n", 0), ORV_Success);
  // Runs before the log capture and mark(), so lines and calls from setting up the second command
  // are not counted as the run's.
  GetParam().second(schedule, plugin);
  LogCapture log;
  mark();
  const _orv_status status = schedule.run(Stream(), 0);
  if (GetParam().error == nullptr) {
    EXPECT_EQ(status, ORV_Success);
    EXPECT_EQ(newCalls(), std::vector<std::string>{"orvRunSchedule(4, -80, 0)"});
    EXPECT_TRUE(log.matching("run:").empty());
  } else {
    // The status is the same for every cause of refusal; the log line alone tells them apart.
    EXPECT_EQ(status, ORV_InvalidCommand);
    EXPECT_TRUE(newCalls().empty());
    EXPECT_EQ(log.matching("run:"), std::vector<std::string>{std::string("erro | schedule   | ") + GetParam().error});
  }
}

// Uses up a queued orvCreateCommand answer if there is one, so a row that wants the creation to
// fail queues it first.
Command secondCommand(Schedule& schedule) { return schedule.createCommand(Kernel(), 0); }

// Each row's lambda captures nothing, which lets it convert to the plain function pointer in
// RefusedRunCase. Rows with an error text expect a refusal; those with nullptr expect the run to
// reach the plugin.
INSTANTIATE_TEST_SUITE_P(
    Steps, RefusedRunTest,
    ::testing::Values(
        RefusedRunCase{"CreationFailed",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         plugin.pushResult(RF_orvCreateCommand, ORV_InvalidKernel);
                         EXPECT_FALSE(secondCommand(s));
                       },
                       "run: command 1 was not created: InvalidKernel"},
        RefusedRunCase{"BufferRefused",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         // Buffers are set through orvSetCommandArgument and scalars through
                         // orvSetCommandScalar, so the failure has to be queued on the function
                         // the setting will use.
                         plugin.pushResult(RF_orvSetCommandArgument, ORV_InvalidBuffer);
                         EXPECT_EQ(secondCommand(s).setArgument<Buffer>(2, Buffer(), "b", 0), ORV_InvalidBuffer);
                       },
                       "run: command 1: the last setting of argument 2 failed"},
        RefusedRunCase{"ScalarRefused",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         plugin.pushResult(RF_orvSetCommandScalar, ORV_InvalidArgValue);
                         EXPECT_EQ(secondCommand(s).setArgument<float>(1, 1.0f, "x", 0), ORV_InvalidArgValue);
                       },
                       "run: command 1: the last setting of argument 1 failed"},
        RefusedRunCase{"ConstantRefused",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         plugin.pushResult(RF_orvSetCommandScalar, ORV_InvalidArgValue);
                         // ORV_Settings_Constant picks the constant slots, so the error line says
                         // constant 3 instead of argument 3.
                         EXPECT_EQ(secondCommand(s).setArgument<int>(3, 1, "c", ORV_Settings_Constant),
                                   ORV_InvalidArgValue);
                       },
                       "run: command 1: the last setting of constant 3 failed"},
        RefusedRunCase{"MarkedFailedByABinding",
                       [](Schedule& s, ScriptedPlugin&) { secondCommand(s).markArgumentFailed(5, 0); },
                       "run: command 1: the last setting of argument 5 failed"},
        RefusedRunCase{"ConstantSetAgainLeavesTheArgument",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         Command command = secondCommand(s);
                         plugin.pushResult(RF_orvSetCommandScalar, ORV_InvalidArgValue);
                         // Uses up the queued failure. Argument 3 and constant 3 are separate
                         // slots, so the successful constant below does not clear this one.
                         command.setArgument<int>(3, 1, "a", 0);
                         EXPECT_EQ(command.setArgument<int>(3, 1, "c", ORV_Settings_Constant), ORV_Success);
                       },
                       "run: command 1: the last setting of argument 3 failed"},
        RefusedRunCase{"SetAgainSuccessfully",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         Command command = secondCommand(s);
                         plugin.pushResult(RF_orvSetCommandArgument, ORV_InvalidBuffer);
                         command.setArgument<Buffer>(2, Buffer(), "b", 0);
                         // Marks constant 4 as failed by hand. A successful setting of the same
                         // slot clears the mark just as it clears a refusal by the plugin.
                         command.markArgumentFailed(4, ORV_Settings_Constant);
                         // Slot 2 failed as a buffer and is now set as a scalar: the last result
                         // for the slot counts, whatever the type of the value.
                         EXPECT_EQ(command.setArgument<float>(2, 1.0f, "b", 0), ORV_Success);
                         EXPECT_EQ(command.setArgument<float>(4, 1.0f, "k", ORV_Settings_Constant), ORV_Success);
                       },
                       nullptr},
        RefusedRunCase{"FailedCommandReleased",
                       [](Schedule& s, ScriptedPlugin& plugin) {
                         Command command = secondCommand(s);
                         plugin.pushResult(RF_orvSetCommandArgument, ORV_InvalidBuffer);
                         command.setArgument<Buffer>(0, Buffer(), "b", 0);
                         // Slot 0 is still marked as failed here, but a released command no longer
                         // holds back the run.
                         command.release();
                       },
                       nullptr},
        RefusedRunCase{"SlotsNeverSet", [](Schedule& s, ScriptedPlugin&) { secondCommand(s); }, nullptr},
        RefusedRunCase{"IndexWithoutASlot",
                       [](Schedule& s, ScriptedPlugin&) {
                         Command command = secondCommand(s);
                         EXPECT_EQ(command.setArgument<int>(64, 1, "n", 0), ORV_InvalidArgIndex);
                         // Index 64 has no slot, so there is nowhere to keep the failure and the
                         // mark has no effect on the run.
                         command.markArgumentFailed(64, 0);
                       },
                       nullptr}),
    [](const ::testing::TestParamInfo<RefusedRunCase>& row) { return std::string(row.param.name); });

TEST_F(ScheduleTest, ReleaseDropsTheCommandsAndFreesTheSchedule) {
  const Command command = schedule.createCommand(Kernel(), 0);
  const auto view = schedule.getCommands();
  mark();
  // Released through a temporary handle, so schedule still holds the object and its id can be read
  // below.
  Schedule(schedule).release();
  // Releasing the schedule is the single plugin call; no separate release is sent for its command.
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvReleaseSchedule(4)"});
  EXPECT_EQ(view.size(), 0u);
  EXPECT_EQ(command.getImpl()->getParent(), schedule.getImpl().get()) << "held commands keep their parent";
  EXPECT_EQ(schedule.getImpl()->getId(), ORV_InvalidObject);
}

TEST_F(ScheduleTest, WithoutARuntimeAboveEveryCallIsInvalidObject) {
  // The schedule's parent object still exists, but its path to a valid runtime is cut.
  Device(device).release();
  mark();
  EXPECT_EQ(schedule.getImpl()->releaseAPI(), ORV_InvalidObject);
  EXPECT_EQ(schedule.run(Stream(), 0), ORV_InvalidObject);
  EXPECT_EQ(schedule.getProperty(RP_ElapsedTime), std::nullopt);
  // The command is made and listed with id -80 although the plugin is not asked.
  const Command command = schedule.createCommand(Kernel(), 0);
  EXPECT_EQ(command.getImpl()->getId(), ORV_InvalidObject);
  // The device is still above, so a signal command gets its new event.
  EXPECT_EQ(schedule.createSignalCommand(1, 0).getImpl()->getId(), ORV_InvalidObject);
  // The plain command and the signal command, both without a plugin command behind them.
  EXPECT_EQ(schedule.getCommands().size(), 2u);
  EXPECT_TRUE(newCalls().empty());
}

TEST_F(ScheduleTest, InfoLineShowsTheIdAlsoAfterAFailedCreation) {
  LogCapture log;
  plugin.setResult(RF_orvCreateSchedule, ORV_InvalidSchedule);
  const Schedule failed = device.createSchedule(0);
  EXPECT_EQ(failed.getImpl()->getId(), ORV_InvalidSchedule);
  // The fixture's schedule and the failed one.
  EXPECT_EQ(device.getSchedules().size(), 2u);
  // The bar and space in the search text keep out the error line, which also contains "Schedule:"
  // as part of orvCreateSchedule.
  EXPECT_EQ(log.matching("| Schedule:"), std::vector<std::string>{"info | schedule   | Schedule: -86"});
  EXPECT_EQ(log.matching("orvCreateSchedule:"),
            std::vector<std::string>{"erro | device     | orvCreateSchedule: InvalidSchedule"});
}

TEST(EmptyScheduleTest, GivesEmptyCommandsAndInvalidSchedule) {
  LogCapture log;
  Schedule schedule;
  EXPECT_FALSE(schedule.createCommand(Kernel(), 0).getImpl());
  EXPECT_FALSE(schedule.createSignalCommand(1, 0).getImpl());
  EXPECT_FALSE(schedule.createSignalCommand(Event(), 1, 0).getImpl());
  EXPECT_FALSE(schedule.createWaitCommand(Event(), 1, 0).getImpl());
  // An empty handle gives ORV_InvalidSchedule, whereas a schedule cut off from its runtime gives
  // ORV_InvalidObject.
  EXPECT_EQ(schedule.run(Stream(), 0), ORV_InvalidSchedule);
  EXPECT_EQ(schedule.getProperty(RP_ElapsedTime), std::nullopt);
  EXPECT_EQ(schedule.getCommands().size(), 0u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
