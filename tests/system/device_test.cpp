// Devices: device tag and information, creation methods, child lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer_impl.h"
#include "device_impl.h"
#include "orvane/device.h"
#include "orvane/system.h"
#include "scripted_device.h"

using orvane::Buffer;
using orvane::Device;
using orvane::Layout;
using orvane::Property;
using orvane_test::LogCapture;
using orvane_test::ScriptedDeviceTest;

namespace {

// Drives device handles against a scripted plugin and checks three things side by side: the exact
// text of the plugin calls, the captured log lines and the state of the handles. The first tests
// cover how the device tag is put together, the next ones how creations and buffer copies turn
// into plugin calls. The later ones cover child lists, where a view taken once keeps following its
// parent's list while children are released, dropped or added. Handles share an implementation, so
// releasing one copy shows through the others. The last two tests separate a released device,
// which still has an implementation, from a handle that never had one.
TEST_F(ScriptedDeviceTest, DeviceTagSelectsTheDeviceInformation) {
  LogCapture log;
  Device device = makeDevice();
  const std::vector<std::string> calls = plugin.calls();
  // Vendor, type and architecture, in that order, right after the device count.
  ASSERT_GE(calls.size(), 4u);
  // Entry 0 is the device count query, so the three tag queries are entries 1 to 3.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 4),
            (std::vector<std::string>{"orvGetDeviceProperty(0, 12, buf, *256)", "orvGetDeviceProperty(0, 1, buf, *256)",
                                      "orvGetDeviceProperty(0, 13, buf, *256)"}));
  EXPECT_EQ(log.matching("device tag"), std::vector<std::string>{"info | device     | device tag: acme-gpu-x1"});
  ASSERT_TRUE(device.getInfo());
  EXPECT_EQ(device.getInfo().getProperty(RP_Name), std::optional<Property>(std::string("Acme X1")));
  EXPECT_FALSE(device.getInfo() != device.getInfo()) << "copies share one document";
  EXPECT_TRUE(log.matching("not found").empty());
}

struct TagCase {
  const char* name;
  bool vendor;
  const char* architecture;
  const char* warning;
};

// Each row scripts one incomplete or unknown tag. The row's warning serves both as the search text
// and as the end of the expected log line.
class DeviceTagTest : public ScriptedDeviceTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(DeviceTagTest, IncompleteOrUnknownTagsLeaveTheInformationEmpty) {
  const TagCase& c = GetParam();
  LogCapture log;
  // Drops the fixture's scripted answers, so a property that is not set again below is really
  // missing.
  plugin.reset();
  plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, 2);
  if (c.vendor) plugin.setString(RF_orvGetDeviceProperty, RP_Vendor, "acme");
  plugin.setString(RF_orvGetDeviceProperty, RP_Type, "gpu");
  plugin.setString(RF_orvGetDeviceProperty, RP_Architecture, c.architecture);
  makeDevice();
  ASSERT_EQ(runtime.getDevices().size(), 2u);
  for (const Device& device : runtime.getDevices()) EXPECT_FALSE(device.getInfo());
  // Two devices are reported, so the same warning is expected twice, once for each.
  EXPECT_EQ(log.matching(c.warning), std::vector<std::string>(2, std::string("warn | device     | ") + c.warning));
  // All three are asked even when the first one is missing.
  EXPECT_EQ(plugin.calls().size(), 1u + 2 * 3);
}

INSTANTIATE_TEST_SUITE_P(Tags, DeviceTagTest,
                         ::testing::Values(TagCase{"NoVendor", false, "x1", "device tag properties not found"},
                                           TagCase{"UnknownTag", true, "x2", "device properties not found"}),
                         [](const ::testing::TestParamInfo<TagCase>& row) { return std::string(row.param.name); });

// The expected value is the source's settings without bit 2, combined with the call's settings.
// For 6 and 0 that is 4; for 1 and 4 it is 5. In the row with 2 and 2 the result still holds bit
// 2, because the call itself asks for it.
struct CopyCase {
  const char* name;
  unsigned sourceSettings;
  unsigned settings;
  unsigned merged;
};

class CopyBufferTest : public ScriptedDeviceTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyBufferTest, MergesSettingsWithoutTheSourcesPlacementBit) {
  const CopyCase& c = GetParam();
  Device device = makeDevice();
  // The scripted result becomes the buffer's id. The source gets 2 and the copy gets 3, so the
  // calls and the ids checked below can be told apart.
  plugin.setResult(RF_orvCreateBuffer, 2);
  unsigned long long dims[] = {3, 2};
  const Buffer source = device.createBuffer(Layout(dims, 2, ORV_DataType_I16), nullptr, c.sourceSettings);
  int memory[3] = {};
  // The source is created with a null pointer, so its address can only come from this property.
  // The copy has to ask the plugin for it and pass it on to the creation.
  plugin.setInt(RF_orvGetBufferProperty, RP_Value, static_cast<int64_t>(reinterpret_cast<intptr_t>(memory)), 2);
  plugin.setResult(RF_orvCreateBuffer, 3);
  // Leaves the source's own creation out of newCalls(), so the list below holds only what the copy
  // causes.
  mark();
  const Buffer copy = device.copyBuffer(source, c.settings);
  EXPECT_EQ(newCalls(),
            (std::vector<std::string>{"orvGetBufferProperty(2, 2, buf, *8)",
                                      "orvCreateBuffer(0, {10,2,[3,2,0,0,0,0,0,0],[1,3,0,0,0,0,0,0]}, " +
                                          orvane_test::pointerText(memory) + ", " + std::to_string(c.merged) + ")"}));
  EXPECT_EQ(copy.getImpl()->getId(), 3);
  EXPECT_EQ(copy.getImpl()->getSettings(), c.merged);
  EXPECT_EQ(copy.getImpl()->getVoidData(), memory);
  // 3 x 2 elements of 2 bytes each give 12 bytes.
  EXPECT_EQ(copy.getSizeBytes(), 12u);
  EXPECT_EQ(device.getBuffers().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Settings, CopyBufferTest,
                         ::testing::Values(CopyCase{"SourceSixCallZero", 6, 0, 4},
                                           CopyCase{"SourceTwoCallTwo", 2, 2, 2},
                                           CopyCase{"SourceOneCallFour", 1, 4, 5},
                                           CopyCase{"CallSettingsPassWhole", 0, 0x108, 0x108}),
                         [](const ::testing::TestParamInfo<CopyCase>& row) { return std::string(row.param.name); });

// The copy goes through the system object, yet it ends as a creation on the target device. The
// host address is not handed over and no property is queried. The source's settings 5 lack bit 2,
// so they arrive unchanged.
TEST_F(ScriptedDeviceTest, CopyOfAHostBufferPassesNoDataPointer) {
  Device device = makeDevice();
  int host[2] = {};
  unsigned long long dims[] = {2};
  const Buffer source = orvane::getSystem().createBuffer(Layout(dims, 1, ORV_DataType_I32), host, 5);
  plugin.setResult(RF_orvCreateBuffer, 1);
  mark();
  const Buffer copy = orvane::getSystem().copyBuffer(source, device, 0);
  EXPECT_EQ(newCalls(),
            std::vector<std::string>{"orvCreateBuffer(0, {8,1,[2,0,0,0,0,0,0,0],[1,0,0,0,0,0,0,0]}, null, 5)"});
  EXPECT_EQ(copy.getImpl()->getParent(), device.getImpl().get()) << "the copy belongs to the device";
}

// The result tests false but is not an empty handle: it has an implementation whose id is the
// error, and the device lists it like other children.
TEST_F(ScriptedDeviceTest, CopyOfAnEmptyBufferIsInvalidBufferWithoutACall) {
  Device device = makeDevice();
  const Buffer copy = device.copyBuffer(Buffer(), 0);
  EXPECT_FALSE(copy);
  ASSERT_TRUE(copy.getImpl());
  EXPECT_EQ(copy.getImpl()->getId(), ORV_InvalidBuffer);
  // There is no mark() in this test, so newCalls() must already leave out the queries made by
  // makeDevice().
  EXPECT_TRUE(newCalls().empty());
  EXPECT_EQ(device.getBuffers().size(), 1u);
}

// A failed creation still returns a handle with an implementation, and its id is the status the
// plugin returned. Callers can read the reason from the handle, and the entry stays in the
// device's list.
TEST_F(ScriptedDeviceTest, FailedCreationsAreListedWithTheirStatus) {
  LogCapture log;
  Device device = makeDevice();
  for (int function : {RF_orvCreateBuffer, RF_orvCreateLibrary, RF_orvCreateLibraryFromFile, RF_orvCreateStream,
                       RF_orvCreateEvent, RF_orvCreateSchedule})
    plugin.setResult(function, ORV_OutOfResources);
  char image[4] = {};
  EXPECT_EQ(device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0).getImpl()->getId(), ORV_OutOfResources);
  EXPECT_EQ(device.createLibrary(image, 4, 3).getImpl()->getId(), ORV_OutOfResources);
  EXPECT_EQ(device.createLibrary(std::string("lib.so"), 1).getImpl()->getId(), ORV_OutOfResources);
  EXPECT_EQ(device.createStream(0).getImpl()->getId(), ORV_OutOfResources);
  EXPECT_EQ(device.createEvent(ORV_EventType_Shared, 0).getImpl()->getId(), ORV_OutOfResources);
  EXPECT_EQ(device.createSchedule(2).getImpl()->getId(), ORV_OutOfResources);
  EXPECT_EQ(device.getBuffers().size(), 1u);
  // Libraries made from memory and from a file share one list, hence two entries here and one in
  // each other list.
  EXPECT_EQ(device.getLibraries().size(), 2u);
  EXPECT_EQ(device.getStreams().size(), 1u);
  EXPECT_EQ(device.getEvents().size(), 1u);
  EXPECT_EQ(device.getSchedules().size(), 1u);
  const std::vector<std::string> calls = newCalls();
  // Entry 0 is the buffer creation; the two library creations follow in the order they were made.
  EXPECT_EQ(calls[1], "orvCreateLibrary(0, " + orvane_test::pointerText(image) + ", 4, 3)");
  EXPECT_EQ(calls[2], "orvCreateLibraryFromFile(0, \"lib.so\", 1)");
  EXPECT_EQ(log.matching("OutOfResources").size(), 6u);
  for (const std::string& line : log.matching("OutOfResources"))
    EXPECT_NE(line.find("| device     |"), std::string::npos);
  // The schedule's log line prints its id, which after a failure is the negative status.
  EXPECT_EQ(log.matching("| Schedule:"), std::vector<std::string>{"info | schedule   | Schedule: -5"});
}

TEST_F(ScriptedDeviceTest, ReleasingChildrenEmptiesEveryListAndTheViews) {
  Device device = makeDevice();
  device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  device.createStream(0);
  device.createEvent(ORV_EventType_Shared, 0);
  device.createSchedule(0);
  device.createLibrary(std::string("k.so"), 0);
  // The views are taken before the release on purpose: they must drop to zero with the list and
  // not keep a snapshot.
  const auto buffers = device.getBuffers();
  const auto libraries = device.getLibraries();
  mark();
  // The second round shows that releasing an already empty device changes nothing.
  for (int round = 0; round < 2; ++round) {
    device.getImpl()->releaseChildren();
    EXPECT_EQ(buffers.size(), 0u);
    EXPECT_EQ(libraries.size(), 0u);
    EXPECT_EQ(device.getStreams().size() + device.getEvents().size() + device.getSchedules().size(), 0u);
  }
  EXPECT_TRUE(newCalls().empty()) << "children are not released in the plugin";
}

// One kind of child per row: how it is made and which list holds it. A
// schedule and a library on the device are the parents of commands and
// kernels.
struct Parents {
  Device device;
  orvane::Schedule schedule;
  orvane::Library library;
};

// The kinds share one static interface, so a single typed test can run over all of them. kCreate
// names the plugin function whose scripted result makes make() fail, so it must match the call
// that make() leads to.
struct BufferKind {
  static constexpr int kCreate = RF_orvCreateBuffer;
  static Buffer make(Parents& p) { return p.device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0); }
  static orvane::Objects<Buffer> list(Parents& p) { return p.device.getBuffers(); }
};
struct LibraryKind {
  // make() passes a file name, so the function to script is the one that creates from a file, not
  // the one that takes an image.
  static constexpr int kCreate = RF_orvCreateLibraryFromFile;
  static orvane::Library make(Parents& p) { return p.device.createLibrary(std::string("k.so"), 0); }
  static orvane::Objects<orvane::Library> list(Parents& p) { return p.device.getLibraries(); }
};
struct ScheduleKind {
  static constexpr int kCreate = RF_orvCreateSchedule;
  static orvane::Schedule make(Parents& p) { return p.device.createSchedule(0); }
  static orvane::Objects<orvane::Schedule> list(Parents& p) { return p.device.getSchedules(); }
};
struct StreamKind {
  static constexpr int kCreate = RF_orvCreateStream;
  static orvane::Stream make(Parents& p) { return p.device.createStream(0); }
  static orvane::Objects<orvane::Stream> list(Parents& p) { return p.device.getStreams(); }
};
struct EventKind {
  static constexpr int kCreate = RF_orvCreateEvent;
  static orvane::Event make(Parents& p) { return p.device.createEvent(ORV_EventType_Shared, 0); }
  static orvane::Objects<orvane::Event> list(Parents& p) { return p.device.getEvents(); }
};
// Commands are listed by their schedule, so the parent here is the schedule and not the device.
struct CommandKind {
  static constexpr int kCreate = RF_orvCreateCommand;
  static orvane::Command make(Parents& p) { return p.schedule.createCommand(orvane::Kernel(), 0); }
  static orvane::Objects<orvane::Command> list(Parents& p) { return p.schedule.getCommands(); }
};
// A kernel that is not found is never listed, so this row has no failed one.
struct KernelKind {
  // A negative value makes the typed test skip its failed creation.
  static constexpr int kCreate = -1;
  static orvane::Kernel make(Parents& p) {
    // The counter gives each call a new name, because the test needs separate entries for its
    // first, second and third kernel.
    static int count = 0;
    return p.library.getKernel("k" + std::to_string(count++), orvane::Info());
  }
  static orvane::Objects<orvane::Kernel> list(Parents& p) { return p.library.getKernels(); }
};

template <class Kind>
class ReleasedChildTest : public ScriptedDeviceTest {};
using ChildKinds =
    ::testing::Types<BufferKind, LibraryKind, ScheduleKind, StreamKind, EventKind, CommandKind, KernelKind>;
TYPED_TEST_SUITE(ReleasedChildTest, ChildKinds);

// Follows one list through two releases and a later creation. For buffers it goes from first,
// second, failed to failed, third. For libraries and schedules the parent made at the start stays
// in front of these.
TYPED_TEST(ReleasedChildTest, StaysListedInvalidUntilTheListGrowsPastIt) {
  Parents p{this->makeDevice(), {}, {}};
  p.schedule = p.device.createSchedule(0);
  p.library = p.device.createLibrary(std::string("k.so"), 0);
  const auto view = TypeParam::list(p);
  // This is 1 for libraries and schedules, whose list already holds the parent made above, and 0
  // for the other kinds. It is also the index of the first child made below.
  const size_t before = view.size();
  ASSERT_LE(before, 1u);
  auto first = TypeParam::make(p);
  auto second = TypeParam::make(p);
  ASSERT_TRUE(first && second);
  // Collects the entries that must survive. Removing the last two leaves out first and second,
  // which are released later.
  std::vector<decltype(first)> kept(view.begin(), view.end());
  kept.pop_back();
  kept.pop_back();
  if (TypeParam::kCreate >= 0) {
    this->plugin.setResult(TypeParam::kCreate, ORV_OutOfResources);
    auto failed = TypeParam::make(p);
    // Restores success, so that the third creation below does not fail as well.
    this->plugin.setResult(TypeParam::kCreate, 0);
    kept.push_back(failed);
    failed.release();
  }
  const size_t listed = view.size();

  // The copy shares the implementation with first. The release empties the handle it is called on,
  // while the copy keeps the implementation and sees it turn invalid and lose its parent.
  auto copy = first;
  first.release();
  EXPECT_FALSE(first.getImpl());
  ASSERT_EQ(view.size(), listed) << "a release leaves the entry where it is";
  EXPECT_EQ(view[static_cast<int>(before)], copy);
  EXPECT_FALSE(view[static_cast<int>(before)]);
  EXPECT_EQ(view[static_cast<int>(before) + 1], second);
  ASSERT_TRUE(copy.getImpl());
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(copy.getImpl()->getParent(), nullptr);
  // Releasing an already released object through another handle only empties that handle; the list
  // keeps its length.
  copy.release();
  EXPECT_FALSE(copy.getImpl());
  EXPECT_EQ(view.size(), listed);

  // Two released entries against at most two live ones (a failed creation
  // counts as live and stays): the next creation drops them, and nothing
  // else.
  second.release();
  EXPECT_EQ(view.size(), listed);
  const auto third = TypeParam::make(p);
  kept.push_back(third);
  EXPECT_EQ(std::vector<decltype(first)>(view.begin(), view.end()), kept);
}

TEST_F(ScriptedDeviceTest, ReleasingTheListedHandleItselfEmptiesItsEntryInPlace) {
  Device device = makeDevice();
  // The returned handles are discarded, so the list itself must keep the streams alive.
  for (int i = 0; i < 3; ++i) device.createStream(0);
  const auto streams = device.getStreams();
  orvane::Stream middle = streams[1];
  // The next line releases through the stored handle and not through a copy. The entry therefore
  // loses its implementation, where releasing a copy would leave an invalid one in place. The
  // indices of the other entries do not move.
  const orvane::Stream last = streams[2];
  (*streams.getList())[1].release();
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_FALSE(streams[1].getImpl());
  EXPECT_EQ(streams[2], last);
  EXPECT_FALSE(middle);
  // The emptied entry goes with the released ones.
  streams[0].release();
  // One emptied and one released entry stand against a single live one, so this creation drops
  // both and keeps the order of the rest.
  const orvane::Stream added = device.createStream(0);
  EXPECT_EQ(std::vector<orvane::Stream>(streams.begin(), streams.end()), (std::vector<orvane::Stream>{last, added}));
}

TEST_F(ScriptedDeviceTest, ReleasedDeviceMakesInvalidObjectsWithoutCalls) {
  Device device = makeDevice();
  // Releases through a temporary copy, so device keeps its implementation, now invalid. Releasing
  // device itself would leave an empty handle, which is the case of the next test.
  Device(device).release();
  mark();
  EXPECT_EQ(device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0).getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(device.createSchedule(0).getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(device.getProperty(RP_Type), std::nullopt);
  EXPECT_TRUE(newCalls().empty());
}

// Without an implementation there is nothing to hold an error, so creations return handles that
// are empty too, unlike the invalid objects a released device makes. Lists have size zero and
// properties have no value.
TEST(EmptyDeviceTest, EveryMethodAnswersEmptyAndLogsNothing) {
  LogCapture log;
  Device device;
  char image[1] = {};
  EXPECT_FALSE(device.createBuffer(Layout(), nullptr, 0).getImpl());
  EXPECT_FALSE(device.copyBuffer(Buffer(), 0).getImpl());
  EXPECT_FALSE(device.createLibrary(image, 1, 0).getImpl());
  EXPECT_FALSE(device.createLibrary(std::string("x"), 0).getImpl());
  EXPECT_FALSE(device.loadLibrary(orvane::Info(), "x").getImpl());
  EXPECT_FALSE(device.createStream(0).getImpl());
  EXPECT_FALSE(device.createEvent(ORV_EventType_Shared, 0).getImpl());
  EXPECT_FALSE(device.createSchedule(0).getImpl());
  EXPECT_FALSE(device.getInfo());
  EXPECT_EQ(device.getProperty(RP_Type), std::nullopt);
  EXPECT_EQ(device.getBuffers().size() + device.getLibraries().size() + device.getSchedules().size() +
                device.getStreams().size() + device.getEvents().size(),
            0u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
