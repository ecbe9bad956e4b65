// Events and streams: forwarding to the plugin and release.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "event_impl.h"
#include "orvane/device.h"
#include "orvane/event.h"
#include "orvane/stream.h"
#include "scripted_device.h"
#include "stream_impl.h"

using orvane::Device;
using orvane::Event;
using orvane::Stream;
using orvane_test::LogCapture;
using orvane_test::ScriptedDeviceTest;

// A plugin defines orvCreateEvent with the interface's parameter types.
static_assert(
    std::is_same<orv_function_traits<RF_orvCreateEvent>::type, int (*)(int, _orv_event_type, unsigned)>::value,
    "orvCreateEvent takes an _orv_event_type");

namespace {

// An event without an implementation answers with a status of its own and reaches no plugin.
TEST(EmptyEventTest, SignalAndWaitGiveInvalidEventSilently) {
  LogCapture log;
  Event event;
  EXPECT_EQ(event.signal(1), ORV_InvalidEvent);
  EXPECT_EQ(event.wait(1), ORV_InvalidEvent);
  EXPECT_EQ(event.getProperty(RP_Name), std::nullopt);
  EXPECT_EQ(Stream().getProperty(RP_Name), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScriptedDeviceTest, SignalAndWaitForwardIdAndValueAndReturnTheStatus) {
  Device device = makeDevice();
  // The scripted 3 becomes the event's id and is then the first argument of the signal, wait and
  // property calls.
  plugin.setResult(RF_orvCreateEvent, 3);
  Event event = device.createEvent(ORV_EventType_Fence, 7);
  EXPECT_EQ(event.getImpl()->getSettings(), 7u);
  // A failure is scripted for the wait alone, so the two different results show that each method
  // returns the status of its own plugin call.
  plugin.setResult(RF_orvWaitEvent, ORV_InvalidEventWaitList);
  EXPECT_EQ(event.signal(5), ORV_Success);
  EXPECT_EQ(event.wait(6), ORV_InvalidEventWaitList);
  plugin.setInt(RF_orvGetEventProperty, RP_Count, 2);
  EXPECT_EQ(event.getProp<int64_t>(RP_Count), 2);
  // The creation records device 0, the fence type as 2 and the settings 7.
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvCreateEvent(0, 2, 7)", "orvSignalEvent(3, 5)",
                                                  "orvWaitEvent(3, 6)", "orvGetEventProperty(3, 5, buf, *8)"}));
  EXPECT_EQ(device.getEvents().size(), 1u);
}

// The failure status, -30, stays the event's id and is passed on by signal() and wait(). Only
// release() checks for it and leaves the plugin alone.
TEST_F(ScriptedDeviceTest, FailedEventForwardsItsStatusIdButReleasesNothing) {
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateEvent, ORV_InvalidValue);
  Event event = device.createEvent(ORV_EventType_Shared, 0);
  EXPECT_FALSE(event);
  EXPECT_EQ(device.getEvents().size(), 1u) << "failed events are listed too";
  mark();
  event.signal(1);
  event.wait(2);
  event.release();
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvSignalEvent(-30, 1)", "orvWaitEvent(-30, 2)"}));
}

// The settings stay in the stream object; the plugin receives 0 for both streams, whether 5 or 0
// was asked for.
TEST_F(ScriptedDeviceTest, StreamsKeepTheirSettingsAndThePluginGetsFlagsZero) {
  Device device = makeDevice();
  Stream first = device.createStream(5);
  Stream second = device.createStream(0);
  EXPECT_TRUE(first);
  EXPECT_EQ(first.getImpl()->getId(), 0);
  // The plugin's unscripted result is 0, which is a valid id, so both streams count as created.
  EXPECT_EQ(second.getImpl()->getId(), 0);
  EXPECT_EQ(first.getImpl()->getSettings(), 5u);
  EXPECT_EQ(device.getStreams().size(), 2u);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvCreateStream(0, 0)", "orvCreateStream(0, 0)"}));
  first.release();
  // newCalls() moves the mark forward itself, so the two creations read above do not appear again.
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvReleaseStream(0)"});
}

// Event and stream reach the plugin through their device. Once it is released they keep their
// implementations but have no way to a runtime, so each call ends with ORV_InvalidObject.
TEST_F(ScriptedDeviceTest, ReleaseWithNoRuntimeAboveIsInvalidObjectWithoutACall) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateEvent, 1);
  Event event = device.createEvent(ORV_EventType_Signal, 0);
  Stream stream = device.createStream(0);
  // Releasing a temporary copy releases the shared device while the local handle stays filled.
  Device(device).release();
  mark();
  EXPECT_EQ(event.getImpl()->releaseAPI(), ORV_InvalidObject);
  EXPECT_EQ(stream.getImpl()->releaseAPI(), ORV_InvalidObject);
  EXPECT_EQ(event.signal(1), ORV_InvalidObject);
  EXPECT_EQ(event.wait(1), ORV_InvalidObject);
  EXPECT_EQ(event.getProperty(RP_Count), std::nullopt);
  EXPECT_EQ(stream.getProperty(RP_Count), std::nullopt);
  EXPECT_TRUE(newCalls().empty());
  // The refused signal is not logged as a failed plugin call either.
  EXPECT_TRUE(log.matching("orvSignalEvent:").empty());
}

}  // namespace
