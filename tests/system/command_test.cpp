// Commands: argument and constant slots, buffer placement, finalize.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "command_impl.h"
#include "orvane/command.h"
#include "orvane/device.h"
#include "orvane/schedule.h"
#include "orvane/system.h"
#include "scripted_device.h"

using orvane::Buffer;
using orvane::Command;
using orvane::Device;
using orvane::Event;
using orvane::Kernel;
using orvane::Layout;
using orvane::Schedule;
using orvane::detail::CommandImpl;
using orvane_test::ScriptedDeviceTest;

namespace {

// Checks how a command stores scalars and buffers in its slots and what it then tells a scripted
// plugin, whose results the tests set and whose calls are recorded as text. The fixture builds a
// device, a schedule and a command with id 5, then marks the call record so that newCalls() starts
// with the test's own calls. A typical test sets an argument and compares the returned status, the
// slot read through CommandImpl and the recorded call lines. Tests with a second device follow the
// private copy made of a foreign buffer from its creation to its release.
static_assert(
    std::is_same<decltype(std::declval<CommandImpl&>().setArgument(0u, Buffer(), "", 0u)), _orv_status>::value,
    "the buffer path returns a status");
// Unevaluated, like the one above: declval supplies a CommandImpl reference without constructing
// one, so a changed return type stops the build instead of failing a test.
static_assert(std::is_same<decltype(std::declval<CommandImpl&>().setScalar(0u, 1.0f, "", 0u)), _orv_status>::value,
              "the scalar path returns a status");

class CommandTest : public ScriptedDeviceTest {
 protected:
  // The base set-up has to come first, because build() already scripts `plugin`.
  void SetUp() override {
    ScriptedDeviceTest::SetUp();
    build();
  }
  // A runtime of `devices` devices, with a schedule and a kernel command on
  // the first one.
  void build(int devices = 1) {
    // Results are scripted before the call that consumes them. The schedule gets id 1 and the
    // command id 5, which is the leading 5 in the expected call lines below.
    plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, devices);
    device = makeDevice();
    plugin.setResult(RF_orvCreateSchedule, 1);
    schedule = device.createSchedule(0);
    plugin.setResult(RF_orvCreateCommand, 5);
    command = schedule.createCommand(Kernel(), 0);
    // Leaves the creation calls out of what newCalls() returns, so tests can compare whole call
    // lists.
    mark();
  }
  // The reference points into the object `command` shares, so fetch it again after build() assigns
  // a new command.
  const CommandImpl& impl() const { return *command.getImpl(); }
  // Gives the text the recorder should hold for one scalar call. The address is part of it, so a
  // comparison also proves which slot's storage was passed: index 3, name "c" and settings 2 give
  // orvSetCommandScalar(5, 3, <address>, "c", 2).
  std::string scalarCall(unsigned index, const void* value, const char* name, unsigned settings) const {
    return "orvSetCommandScalar(5, " + std::to_string(index) + ", " + orvane_test::pointerText(value) + ", \"" + name +
           "\", " + std::to_string(settings) + ")";
  }

  Device device;
  Schedule schedule;
  Command command;
};

// One row per scalar type: the value lands in its own alternative and the
// plugin reads it through the slot's storage.
template <class T>
void expectScalarStored(Command& command, const CommandImpl& impl, T value, size_t alternative) {
  // Slot 7 is reused for every type, so each call also has to replace the alternative left by the
  // previous one.
  ASSERT_EQ(command.setArgument<T>(7, value, "v", 0), ORV_Success);
  const auto& slot = impl.getArgumentSlot(7);
  // The index is the position in the slot's variant. Position 0 is the Buffer alternative, so
  // scalars count from 1.
  EXPECT_EQ(slot.value.index(), alternative);
  // Fatal on purpose: the next line dereferences the pointer, which is null when another
  // alternative is active.
  ASSERT_NE(std::get_if<T>(&slot.value), nullptr);
  EXPECT_EQ(*std::get_if<T>(&slot.value), value);
}

TEST_F(CommandTest, EveryScalarTypeHasItsOwnAlternative) {
  expectScalarStored<int>(command, impl(), -3, 1);
  expectScalarStored<unsigned int>(command, impl(), 3u, 2);
  // This value needs more than 32 bits and the next one, 2^63, does not fit a signed 64-bit
  // integer, so storing either through a neighbouring type would change it or its index.
  expectScalarStored<long long>(command, impl(), -(1ll << 40), 3);
  expectScalarStored<unsigned long long>(command, impl(), 1ull << 63, 4);
  expectScalarStored<float>(command, impl(), 1.5f, 5);
  expectScalarStored<double>(command, impl(), 2.25, 6);
  expectScalarStored<short>(command, impl(), static_cast<short>(-7), 7);
  expectScalarStored<unsigned short>(command, impl(), static_cast<unsigned short>(7), 8);
  expectScalarStored<signed char>(command, impl(), static_cast<signed char>(-1), 9);
  expectScalarStored<unsigned char>(command, impl(), static_cast<unsigned char>(255), 10);
  expectScalarStored<bool>(command, impl(), true, 11);
  // The plugin always gets the slot's address, never the caller's variable.
  const void* slotAddress = &impl().getArgumentSlot(7).value;
  // The break limits this to one pass, so it works as a plain check on the last scalar call, the
  // bool one.
  for (void* pointer = plugin.lastPointer(RF_orvSetCommandScalar); pointer != slotAddress;) {
    ADD_FAILURE() << "value pointer is not the slot";
    break;
  }
}

TEST_F(CommandTest, ConstantBitSelectsTheConstantSlot) {
  // Settings 2 carry the constant bit and settings 0 do not. Both calls use index 3, so they would
  // overwrite each other if constants and arguments shared storage.
  ASSERT_EQ(command.setArgument<int>(3, 11, "c", 2), ORV_Success);
  EXPECT_EQ(impl().getConstantSlot(3).value.index(), 1u);
  EXPECT_EQ(impl().getConstantSlot(3).name, "c");
  // An unused slot holds alternative 0, an empty Buffer, which is why the next line can use
  // std::get<Buffer> without a throw.
  EXPECT_EQ(impl().getArgumentSlot(3).value.index(), 0u) << "the argument slot is untouched";
  EXPECT_FALSE(std::get<Buffer>(impl().getArgumentSlot(3).value).getImpl());
  ASSERT_EQ(command.setArgument<int>(3, 12, "a", 0), ORV_Success);
  EXPECT_EQ(std::get<int>(impl().getArgumentSlot(3).value), 12);
  EXPECT_EQ(std::get<int>(impl().getConstantSlot(3).value), 11);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{scalarCall(3, &impl().getConstantSlot(3).value, "c", 2),
                                                  scalarCall(3, &impl().getArgumentSlot(3).value, "a", 0)}));
}

TEST_F(CommandTest, IndexSixtyThreeIsTheLastSlot) {
  plugin.setResult(RF_orvCreateBuffer, 2);
  const Buffer buffer = device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  mark();
  // These three calls hit two slots: the float and the buffer share argument slot 63, while
  // settings 2 go to constant slot 63.
  EXPECT_EQ(command.setArgument<float>(63, 1.0f, "last", 0), ORV_Success);
  EXPECT_EQ(command.setArgument<float>(63, 1.0f, "last", 2), ORV_Success);
  EXPECT_EQ(command.setArgument<Buffer>(63, buffer, "last", 0), ORV_Success);
  // newCalls() also moves the mark forward, so the emptiness check at the end sees just the
  // refused calls.
  EXPECT_EQ(newCalls().size(), 3u);
  EXPECT_EQ(command.setArgument<float>(64, 1.0f, "past", 0), ORV_InvalidArgIndex);
  EXPECT_EQ(command.setArgument<float>(64, 1.0f, "past", 2), ORV_InvalidArgIndex);
  EXPECT_EQ(command.setArgument<Buffer>(64, buffer, "past", 0), ORV_InvalidArgIndex);
  // The largest unsigned index: a bounds test written as index + 1 would wrap to 0 and let it
  // through.
  EXPECT_EQ(command.setArgument<int>(0xffffffffu, 1, "far", 0), ORV_InvalidArgIndex);
  EXPECT_TRUE(newCalls().empty());
}

TEST_F(CommandTest, SlotKeepsItsAddressAcrossTypesAndLetsBuffersGo) {
  plugin.setResult(RF_orvCreateBuffer, 2);
  Buffer buffer = device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  mark();
  command.setArgument<float>(0, 1.0f, "f", 0);
  void* first = plugin.lastPointer(RF_orvSetCommandScalar);
  command.setArgument<int>(0, 2, "i", 0);
  EXPECT_EQ(plugin.lastPointer(RF_orvSetCommandScalar), first);
  command.setArgument<Buffer>(0, buffer, "b", 4);
  EXPECT_EQ(impl().getArgumentSlot(0).name, "b");
  // Counted while the slot holds the buffer. Only the difference from the later count matters, so
  // other holders cancel out.
  const long holders = buffer.getImpl().use_count();
  command.setArgument<double>(0, 3.0, "d", 0);
  EXPECT_EQ(buffer.getImpl().use_count(), holders - 1) << "the slot let the buffer go";
  EXPECT_EQ(plugin.lastPointer(RF_orvSetCommandScalar), first);
  // Entry 2 is the third call, after the float and the int. It carries the buffer's id 2 and the
  // settings 4 as given.
  EXPECT_EQ(newCalls()[2], "orvSetCommandArgument(5, 0, 2, \"b\", 4)");
}

TEST_F(CommandTest, BuffersAlwaysGoToArgumentSlotsWithTheSettingsUnchanged) {
  plugin.setResult(RF_orvCreateBuffer, 3);
  const Buffer own = device.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  mark();
  // For a scalar, settings 2 would select the constant slot. A buffer still lands in argument slot
  // 1, and the plugin sees the 2 unchanged.
  EXPECT_EQ(command.setArgument<Buffer>(1, own, "own", 2), ORV_Success);
  EXPECT_EQ(command.setArgument<Buffer>(2, Buffer(), "none", 0), ORV_Success);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"orvSetCommandArgument(5, 1, 3, \"own\", 2)",
                                                  "orvSetCommandArgument(5, 2, -80, \"none\", 0)"}));
  EXPECT_FALSE(std::get<Buffer>(impl().getArgumentSlot(1).value) != own);
  EXPECT_EQ(impl().getConstantSlot(1).value.index(), 0u);
}

// Its list position would name one of the plugin's own buffers.
TEST_F(CommandTest, HostBufferReachesThePluginAsNoObject) {
  const Buffer host = orvane::getSystem().createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  // The test depends on this: a non-negative id could be mistaken for a plugin buffer, so it has
  // to be replaced by -80 in the call.
  ASSERT_GE(host.getImpl()->getId(), 0);
  EXPECT_EQ(command.setArgument<Buffer>(0, host, "h", 0), ORV_Success);
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvSetCommandArgument(5, 0, -80, \"h\", 0)"});
  // Only the id sent to the plugin is replaced; the slot keeps the host buffer itself.
  EXPECT_FALSE(std::get<Buffer>(impl().getArgumentSlot(0).value) != host);
}

// The slot owns its copy: setting the slot again releases it, and a copy
// that no slot takes (index 64) is released at once.
TEST_F(CommandTest, BufferOfAnotherDeviceIsCopiedOnEveryCall) {
  // Replaces the fixture's objects with ones on a two-device runtime. The command is on the first
  // device and the buffer comes from the second, which is what forces a copy.
  build(2);
  Device other = runtime.getDevice(1);
  ASSERT_TRUE(other);
  plugin.setResult(RF_orvCreateBuffer, 6);
  unsigned long long dims[] = {4};
  const Buffer foreign = other.createBuffer(Layout(dims, 1, ORV_DataType_F32), nullptr, 6);
  // Queued results are used up one per creation, so the three copies get ids 7, 8 and 9 and can be
  // told apart in the record.
  plugin.pushResult(RF_orvCreateBuffer, 7);
  plugin.pushResult(RF_orvCreateBuffer, 8);
  plugin.pushResult(RF_orvCreateBuffer, 9);
  mark();
  command.setArgument<Buffer>(0, foreign, "x", 0);
  command.setArgument<Buffer>(0, foreign, "x", 0);
  EXPECT_EQ(command.setArgument<Buffer>(64, foreign, "x", 0), ORV_InvalidArgIndex);
  std::vector<std::string> interesting;
  // Leaves out property queries, so the expected list covers creations, argument calls and
  // releases.
  for (const std::string& call : newCalls())
    if (call.find("Property") == std::string::npos) interesting.push_back(call);
  // The copy repeats the source's layout, four floats, but is created on device 0 with no data and
  // settings 4, although the source was made with 6.
  const std::string create = "orvCreateBuffer(0, {1,1,[4,0,0,0,0,0,0,0],[1,0,0,0,0,0,0,0]}, null, 4)";
  // The second call creates 8 and passes it on before 7 is released, so the plugin's argument is
  // replaced before its old buffer goes. The third creates 9, is refused for its index, and
  // releases 9 without an argument call.
  EXPECT_EQ(interesting, (std::vector<std::string>{create, "orvSetCommandArgument(5, 0, 7, \"x\", 0)", create,
                                                   "orvSetCommandArgument(5, 0, 8, \"x\", 0)", "orvReleaseBuffer(7)",
                                                   create, "orvReleaseBuffer(9)"}));
  const Buffer kept = std::get<Buffer>(impl().getArgumentSlot(0).value);
  EXPECT_EQ(kept.getImpl()->getId(), 8);
  // Released copies may still be listed as invalid handles, so they are filtered out before
  // comparing.
  std::vector<Buffer> valid;
  for (const Buffer& listed : device.getBuffers())
    if (listed) valid.push_back(listed);
  EXPECT_EQ(valid, std::vector<Buffer>{kept}) << "the copies are listed on the command's device";
}

// Whatever ends the slot's hold on its copy releases that copy once: a new
// value in the slot, or the release of the command, its schedule, its device
// or its runtime. The buffer it was copied from stays.
struct CopyEnd {
  const char* name;
  // A plain function pointer, so the rows use lambdas without captures and get everything they act
  // on as parameters.
  void (*end)(orvane::Runtime& runtime, Device& device, Schedule& schedule, Command& command);
};

class CopyEndTest : public CommandTest, public ::testing::WithParamInterface<CopyEnd> {};

TEST_P(CopyEndTest, ReleasesTheCopyOnce) {
  build(2);
  Device other = runtime.getDevice(1);
  plugin.setResult(RF_orvCreateBuffer, 6);
  const Buffer foreign = other.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  plugin.setResult(RF_orvCreateBuffer, 7);
  ASSERT_EQ(command.setArgument<Buffer>(0, foreign, "x", 0), ORV_Success);
  // The row that makes its own buffer needs an id other than 7, or its release could not be told
  // from the copy's.
  plugin.setResult(RF_orvCreateBuffer, 8);
  mark();
  GetParam().end(runtime, device, schedule, command);
  // Whatever the row ended, the command and schedule are released again, through temporary handles
  // to the same objects. A copy still held would be released here, and one released twice would
  // show up as a second entry.
  Command(command).release();
  Schedule(schedule).release();
  std::vector<std::string> releases;
  // rfind with position 0 matches at the start of the text only, making this a prefix test.
  for (const std::string& call : newCalls())
    if (call.rfind("orvReleaseBuffer", 0) == 0) releases.push_back(call);
  EXPECT_EQ(releases, std::vector<std::string>{"orvReleaseBuffer(7)"});
  EXPECT_TRUE(foreign);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CopyEndTest,
    ::testing::Values(
        CopyEnd{"ScalarInTheSlot", [](orvane::Runtime&, Device&, Schedule&,
                                      Command& c) { EXPECT_EQ(c.setArgument<int>(0, 1, "s", 0), ORV_Success); }},
        CopyEnd{"OwnBufferInTheSlot",
                [](orvane::Runtime&, Device& d, Schedule&, Command& c) {
                  // This buffer belongs to the command's own device, so the slot takes it without
                  // a copy; its id 8 must not appear among the releases.
                  EXPECT_EQ(c.setArgument<Buffer>(0, d.createBuffer(Layout(nullptr, 0, 1), nullptr, 0), "b", 0),
                            ORV_Success);
                }},
        CopyEnd{"Command", [](orvane::Runtime&, Device&, Schedule&, Command& c) { Command(c).release(); }},
        CopyEnd{"Schedule", [](orvane::Runtime&, Device&, Schedule& s, Command&) { Schedule(s).release(); }},
        CopyEnd{"Device", [](orvane::Runtime&, Device& d, Schedule&, Command&) { Device(d).release(); }},
        CopyEnd{"Runtime", [](orvane::Runtime& r, Device&, Schedule&, Command&) { orvane::Runtime(r).release(); }}),
    [](const ::testing::TestParamInfo<CopyEnd>& row) { return std::string(row.param.name); });

TEST_F(CommandTest, FailedCopyIsStoredAndPassed) {
  build(2);
  Device other = runtime.getDevice(1);
  plugin.setResult(RF_orvCreateBuffer, 6);
  const Buffer foreign = other.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  // The failed creation's status becomes the copy's id, which is the -4 in the expected call. The
  // host goes on to ask the plugin, whose own answer is what the caller gets.
  plugin.setResult(RF_orvCreateBuffer, ORV_MemObjectAllocationFailure);
  plugin.setResult(RF_orvSetCommandArgument, ORV_InvalidBuffer);
  EXPECT_EQ(command.setArgument<Buffer>(2, foreign, "x", 0), ORV_InvalidBuffer);
  EXPECT_EQ(newCalls().back(), "orvSetCommandArgument(5, 2, -4, \"x\", 0)");
}

TEST_F(CommandTest, CommandWithoutADeviceRefusesForeignBuffers) {
  build(2);
  Device other = runtime.getDevice(1);
  plugin.setResult(RF_orvCreateBuffer, 6);
  const Buffer foreign = other.createBuffer(Layout(nullptr, 0, 1), nullptr, 0);
  // Cuts the command off from its device while the test still holds a handle to it.
  Schedule(schedule).release();
  mark();
  // With no device to copy to, the call returns before touching the slot, unlike the scalar below,
  // which is stored and then fails.
  EXPECT_EQ(command.setArgument<Buffer>(0, foreign, "x", 0), ORV_InvalidObject);
  EXPECT_FALSE(std::get<Buffer>(impl().getArgumentSlot(0).value).getImpl()) << "nothing stored";
  // Scalars are stored although no runtime is above.
  EXPECT_EQ(command.setArgument<int>(0, 4, "s", 0), ORV_InvalidObject);
  EXPECT_EQ(std::get<int>(impl().getArgumentSlot(0).value), 4);
  EXPECT_EQ(command.finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidObject);
  EXPECT_TRUE(newCalls().empty());
}

TEST_F(CommandTest, NameReachingThePluginIsTheSlotsCopy) {
  std::string name = "alpha";
  command.setArgument<int>(4, 1, name.c_str(), 0);
  // The new text has the same length, so it normally overwrites the same characters; a slot that
  // kept the caller's pointer would now read "omega".
  name = "omega";
  EXPECT_EQ(impl().getArgumentSlot(4).name, "alpha");
  command.setArgument<int>(5, 1, nullptr, 0);
  EXPECT_EQ(impl().getArgumentSlot(5).name, "") << "a null name counts as none";
  EXPECT_EQ(newCalls().back(), scalarCall(5, &impl().getArgumentSlot(5).value, "", 0));
}

TEST_F(CommandTest, FinalizePassesTheGeometryUnchecked) {
  plugin.setResult(RF_orvFinalizeCommand, ORV_InvalidWorkGroupSize);
  // A zero count and the largest 32-bit value both arrive as given, and the plugin's status comes
  // back unchanged.
  EXPECT_EQ(command.finalize({0, 2, 3}, {4294967295u, 1, 1}, 128), ORV_InvalidWorkGroupSize);
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvFinalizeCommand(5, {0,2,3}, {4294967295,1,1}, 128)"});
}

TEST_F(CommandTest, EventCommandsRefuseArgumentsAndGeometry) {
  plugin.setResult(RF_orvCreateEvent, 2);
  plugin.setResult(RF_orvCreateSignalCommand, 6);
  Command signal = schedule.createSignalCommand(1, 0);
  ASSERT_TRUE(signal.getEvent());
  EXPECT_FALSE(signal.getKernel().getImpl());
  EXPECT_FALSE(command.getEvent().getImpl());
  mark();
  // The refusal comes from the host: the record stays empty for all three calls.
  EXPECT_EQ(signal.setArgument<int>(0, 1, "", 0), ORV_InvalidArgIndex);
  EXPECT_EQ(signal.setArgument<Buffer>(0, Buffer(), "", 0), ORV_InvalidArgIndex);
  EXPECT_EQ(signal.finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidArgIndex);
  EXPECT_TRUE(newCalls().empty());

  // A wait on an empty event counts as a kernel command.
  plugin.setResult(RF_orvCreateWaitCommand, 7);
  // With no event to hold, the command passes the check that stopped the signal, and both calls
  // reach the plugin.
  Command wait = schedule.createWaitCommand(Event(), 1, 0);
  mark();
  EXPECT_EQ(wait.setArgument<int>(0, 1, "", 0), ORV_Success);
  EXPECT_EQ(wait.finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
  EXPECT_EQ(newCalls().size(), 2u);

  // So does a signal whose event was released since.
  Event(signal.getEvent()).release();
  EXPECT_EQ(signal.setArgument<int>(0, 1, "", 0), ORV_Success);
}

TEST_F(CommandTest, MissingCommandPropertyFunctionGivesNoValue) {
  // Nothing is scripted for this property yet, so the query yields nullopt; the same query gives
  // the text once it is.
  EXPECT_EQ(command.getProperty(RP_Name), std::nullopt);
  plugin.setString(RF_orvGetCommandProperty, RP_Name, "cmd");
  EXPECT_EQ(command.getProp<std::string>(RP_Name), "cmd");
}

TEST(EmptyCommandTest, GivesInvalidCommand) {
  // A default-made command has no implementation behind it, so each method has to answer without
  // one: a status, an empty handle or no value.
  Command command;
  EXPECT_EQ(command.setArgument<int>(0, 1, "", 0), ORV_InvalidCommand);
  EXPECT_EQ(command.setArgument<Buffer>(0, Buffer(), "", 0), ORV_InvalidCommand);
  EXPECT_EQ(command.finalize({1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidCommand);
  EXPECT_FALSE(command.getKernel().getImpl());
  EXPECT_FALSE(command.getEvent().getImpl());
  EXPECT_EQ(command.getProperty(RP_Name), std::nullopt);
}

}  // namespace
