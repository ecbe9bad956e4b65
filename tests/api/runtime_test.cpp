// Binding plugins into a RuntimeImpl and calling them through the wrappers.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/names.h"
#include "orvane/runtime.h"
#include "device_impl.h"
#include "runtime_impl.h"
#include "scripted_control.h"
#include "test_support.h"

using orvane::Device;
using orvane::Property;
using orvane::Runtime;
using orvane::detail::Impl;
using orvane::detail::RuntimeImpl;
using orvane_test::LogCapture;

namespace {

// The scripted plugin with a clean script: a runtime that answers RP_Size
// with `devices` and RP_Name with "scripted".
class ScriptedRuntimeTest : public ::testing::Test {
 protected:
  // The script has to be in place before load(), because the runtime asks for RP_Size while it is
  // being constructed. Tests that want another device count set it again first.
  void SetUp() override {
    plugin.reset();
    plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, 1);
    plugin.setString(RF_orvGetRuntimeProperty, RP_Name, "scripted");
  }
  // A runtime without a parent, with id 0, bound to the scripted plugin.
  Runtime load() { return Runtime(Impl(nullptr, 0, 0), ORVANE_TEST_SCRIPTED_PLUGIN); }

  ScriptedPlugin plugin{ORVANE_TEST_SCRIPTED_PLUGIN};
};

// Checks each slot against the address dlsym gives for the same name, so a function bound to a
// neighbouring slot is noticed.
TEST_F(ScriptedRuntimeTest, BindsAllFunctionsByNameInNumberOrder) {
  LogCapture log;
  Runtime runtime = load();
  const RuntimeImpl& impl = *runtime.getImpl();
  ASSERT_TRUE(impl.isLoaded());

  // RTLD_NOLOAD opens nothing new: it succeeds only if the runtime has already loaded the plugin.
  // It still adds a reference, which the dlclose at the end gives back.
  void* self = dlopen(ORVANE_TEST_SCRIPTED_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  const std::vector<std::string> lines = log.lines();
  // One line for the plugin path and one for each of the 32 functions; later lines come from the
  // device count query.
  ASSERT_GE(lines.size(), 33u);
  EXPECT_EQ(lines[0], std::string("info | runtime    | Loading Runtime plugin: ") + ORVANE_TEST_SCRIPTED_PLUGIN);
  const std::string raw = log.raw().at(0);
  const std::string frame = std::string(" info | runtime    | \033[40m\033[97mLoading Runtime plugin: ") +
                            ORVANE_TEST_SCRIPTED_PLUGIN + "\033[0m";
  // Without this check the subtraction below could wrap and make substr throw.
  ASSERT_GE(raw.size(), frame.size());
  // Only the end of the raw line is compared; whatever the logger puts before the level is left
  // open.
  EXPECT_EQ(raw.substr(raw.size() - frame.size()), frame) << "the message frame, no colour on the module column";
  for (int n = 0; n < ORV_FUNCTION_CNT; ++n) {
    void* expected = dlsym(self, orvGetFuncName(n));
    EXPECT_EQ(impl.getFunction(n), expected) << orvGetFuncName(n);
    // The address is logged as a signed decimal number, hence the cast through intptr_t to
    // int64_t.
    EXPECT_EQ(lines[1 + n], "info | runtime    | Loaded symbol: " + std::string(orvGetFuncName(n)) + " - " +
                                std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(expected))));
  }
  dlclose(self);
}

TEST_F(ScriptedRuntimeTest, DeviceCountIsTheFirstQueryAfterBinding) {
  LogCapture log;
  // Replaces the count of 1 from SetUp; it must come before load(), which reads it.
  plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, 3);
  Runtime runtime = load();
  const std::vector<std::string> calls = plugin.calls();
  ASSERT_FALSE(calls.empty());
  // The runtime form has no object id: the first argument is the property number, and *8 is the
  // room offered for one 64-bit integer.
  EXPECT_EQ(calls[0], "orvGetRuntimeProperty(6, buf, *8)");
  EXPECT_EQ(log.matching("Size =").at(0), "info | runtime    | orvGetRuntimeProperty: Size = 3");

  ASSERT_EQ(runtime.getDevices().size(), 3u);
  for (int id = 0; id < 3; ++id) {
    const Device device = runtime.getDevice(static_cast<unsigned>(id));
    ASSERT_TRUE(device);
    EXPECT_EQ(device.getImpl()->getId(), id);
    EXPECT_EQ(device.getImpl()->getParent(), runtime.getImpl().get());
    // Both ways to reach a device give the same object, not two objects with equal ids.
    EXPECT_FALSE(device != runtime.getDevices()[id]);
  }
}

// What the plugin reports for RP_Size and how many devices the runtime makes of it. When answered
// is false the query itself fails and size is not used.
struct DeviceCountCase {
  const char* name;
  bool answered;
  int64_t size;
  size_t devices;
  bool capped = false;  // with the warning line of the device cap
};
void PrintTo(const DeviceCountCase& row, std::ostream* out) { *out << row.name; }

// Adds the parameter through WithParamInterface, as the fixture is already a Test; TestWithParam
// would bring in a second Test base.
class DeviceCount : public ScriptedRuntimeTest, public ::testing::WithParamInterface<DeviceCountCase> {};

// A count that is negative, failed or above the int32 range makes no devices. One from 1025 up to
// INT32_MAX is cut to 1024 with a warning.
TEST_P(DeviceCount, MakesDevicesOnlyForACountIdsCanNumber) {
  const DeviceCountCase& row = GetParam();
  if (row.answered)
    plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, row.size);
  else
    plugin.setStatus(RF_orvGetRuntimeProperty, RP_Size, ORV_InvalidProperty);
  LogCapture log;
  Runtime runtime = load();
  EXPECT_EQ(runtime.getDevices().size(), row.devices);
  // The warning quotes the count as reported, for example 1025, not the number of devices made.
  const std::vector<std::string> capped{"warn | runtime    | " + std::to_string(row.size) +
                                        " devices reported; only the first 1024 are made"};
  EXPECT_EQ(log.matching("devices reported"), row.capped ? capped : std::vector<std::string>{});
  // For zero devices, devices - 1 would wrap around. Otherwise the last id is one below the count:
  // 1023 for the 1025 row.
  if (row.devices > 0) {
    EXPECT_EQ(runtime.getDevice(static_cast<unsigned>(row.devices - 1)).getImpl()->getId(),
              static_cast<int>(row.devices - 1));
  }
}

// The two rows above INT32_MAX catch a count narrowed too early: 2^32 would turn into 0 and
// INT32_MAX + 1 into a negative number. Neither gets the cap warning.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceCount,
                         ::testing::Values(DeviceCountCase{"Two", true, 2, 2}, DeviceCountCase{"Zero", true, 0, 0},
                                           DeviceCountCase{"MinusOne", true, -1, 0},
                                           DeviceCountCase{"Failed", false, 0, 0},
                                           DeviceCountCase{"Above32Bits", true, int64_t{1} << 32, 0},
                                           DeviceCountCase{"JustAboveInt32", true, int64_t{INT32_MAX} + 1, 0},
                                           DeviceCountCase{"AtTheCap", true, 1024, 1024},
                                           DeviceCountCase{"JustAboveTheCap", true, 1025, 1024, true},
                                           DeviceCountCase{"Int32Max", true, INT32_MAX, 1024, true},
                                           DeviceCountCase{"MostNegative", true, INT64_MIN, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// Both forms of getDevice answer a bad index with an empty handle, not with an exception.
TEST_F(ScriptedRuntimeTest, GetDeviceOutsideTheListGivesAnEmptyDevice) {
  plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, 2);
  Runtime runtime = load();
  // The large values are those that turn negative when converted to a 32-bit int: 4294967295
  // becomes -1 and 2147483648 becomes INT32_MIN.
  for (unsigned index : {2u, 4294967295u, 2147483648u}) {
    EXPECT_FALSE(runtime.getDevice(index)) << index;
    EXPECT_EQ(runtime.getDevice(index).getImpl(), nullptr) << index;
  }
  EXPECT_FALSE(runtime.getImpl()->getDevice(-1));
  EXPECT_TRUE(runtime.getImpl()->getDevice(1));
  EXPECT_FALSE(Runtime().getDevice(0));
  EXPECT_EQ(Runtime().getDevices().size(), 0u);
  EXPECT_FALSE(Runtime().getProperty(RP_Name).has_value());
}

// dlerror keeps the last message until someone reads it. Code that takes any message as a failed
// lookup has to clear the old one before its own calls, or this plugin would look broken.
TEST_F(ScriptedRuntimeTest, AStaleLoaderMessageDoesNotFailAGoodPlugin) {
  // Leaves a loader message behind that nobody reads.
  EXPECT_EQ(dlopen("/nonexistent/libnothing.so", RTLD_NOW), nullptr);
  LogCapture log;
  Runtime runtime = load();
  EXPECT_TRUE(runtime.getImpl()->isLoaded());
  EXPECT_EQ(runtime.getDevices().size(), 1u);
  EXPECT_TRUE(log.matching("Failed").empty());
}

// ---------------------------------------------------------------------------
// runAPIFunction

struct RunCase {
  // The code a plugin function returns and the complete log expected for it; an empty list means
  // silence.
  const char* name;
  int result;
  std::vector<std::string> lines;
};
void PrintTo(const RunCase& row, std::ostream* out) { *out << row.name; }

class RunResult : public ScriptedRuntimeTest, public ::testing::WithParamInterface<RunCase> {};

// The wrapper hands the plugin's result through unchanged and logs only negative ones.
TEST_P(RunResult, ReturnsThePluginResultAndLogsFailures) {
  Runtime runtime = load();
  // Drops the calls recorded while binding, so that the comparison below sees just the one made
  // here.
  plugin.reset();
  plugin.setResult(RF_orvCopyBuffer, GetParam().result);
  LogCapture log;
  int host = 0;
  // "buffer" is only the module column of the log line. The arguments after it go to the plugin as
  // they are.
  const int result = orvane::detail::runAPIFunction<RF_orvCopyBuffer>(runtime.getImpl().get(), "buffer", 7, &host, 3u);
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(plugin.calls(),
            std::vector<std::string>{"orvCopyBuffer(7, " + ScriptedPlugin::pointerText(&host) + ", 3)"});
  EXPECT_EQ(log.lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunResult,
    ::testing::Values(
        RunCase{"Success", 0, {}}, RunCase{"Id", 12, {}},
        RunCase{"Failure", -50, {"erro | buffer     | orvCopyBuffer: InvalidArgValue"}},
        RunCase{"FailureWithoutName", -20, {"erro | buffer     | orvCopyBuffer: status -20"}},
        RunCase{"LowestFailureWithoutName", INT_MIN, {"erro | buffer     | orvCopyBuffer: status -2147483648"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers structs passed by value, pointers, text and plain numbers. The plugin's record shows each
// argument, so a swapped or narrowed one changes the text.
TEST_F(ScriptedRuntimeTest, RunPassesEveryArgumentInOrder) {
  Runtime runtime = load();
  const RuntimeImpl* impl = runtime.getImpl().get();
  plugin.reset();
  // Zeroed first: the record prints all eight dims and strides, and those past the rank are
  // expected to be 0.
  orv_buffer_layout layout{};
  layout.data_type = 1;
  layout.rank = 2;
  layout.dims[0] = 4;
  layout.dims[1] = 3;
  layout.strides[0] = 1;
  layout.strides[1] = 4;
  int scalar = 5;
  using orvane::detail::runAPIFunction;
  // The cast gives the argument the type void*; a bare nullptr would be deduced as nullptr_t.
  runAPIFunction<RF_orvCreateBuffer>(impl, "device", 0, layout, static_cast<void*>(nullptr), 7u);
  runAPIFunction<RF_orvSetCommandScalar>(impl, "command", 9, 63u, static_cast<void*>(&scalar), "alpha", 2u);
  runAPIFunction<RF_orvFinalizeCommand>(impl, "command", 9, orv_dim3{8, 4, 2}, orv_dim3{32, 1, 1}, 256u);
  runAPIFunction<RF_orvCreateStream>(impl, "device", 0, 0);
  EXPECT_EQ(plugin.calls(),
            (std::vector<std::string>{
                "orvCreateBuffer(0, {1,2,[4,3,0,0,0,0,0,0],[1,4,0,0,0,0,0,0]}, null, 7)",
                "orvSetCommandScalar(9, 63, " + ScriptedPlugin::pointerText(&scalar) + ", \"alpha\", 2)",
                "orvFinalizeCommand(9, {8,4,2}, {32,1,1}, 256)",
                "orvCreateStream(0, 0)",
            }));
}

// Having no runtime differs from having an empty slot: the result is ORV_InvalidObject with no log
// line, where an empty slot gives ORV_InvalidDevice and an error line.
TEST(RuntimeWrappers, WithoutARuntimeGiveInvalidObjectOrNothingSilently) {
  LogCapture log;
  EXPECT_EQ(orvane::detail::runAPIFunction<RF_orvReleaseBuffer>(nullptr, "buffer", 0), ORV_InvalidObject);
  EXPECT_FALSE(orvane::detail::getAPIProperty<RF_orvGetBufferProperty>(nullptr, "buffer", RP_Size, 0));
  // With a runtime, this property kind logs an unknown type error; without one, the null check
  // comes first and nothing is logged.
  EXPECT_FALSE(orvane::detail::getAPIProperty<RF_orvGetBufferProperty>(nullptr, "buffer", RP_SubUnits, 0));
  EXPECT_EQ(orvane::detail::findRuntime(nullptr), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------------------
// getAPIProperty

std::string longText(size_t length) {
  std::string text;
  // Runs through the alphabet again and again, so text that is shifted or cut shows up, which a
  // single repeated letter would hide.
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// One property query: the bytes the plugin writes and the size it claims are set apart, so a row
// can make them disagree.
struct PropertyCase {
  const char* name;
  int property;
  std::vector<unsigned char> bytes;  // what the plugin writes
  size_t reported;                   // the size it reports
  // A negative status makes the query fail; bytes and reported are then not used.
  int status;
  std::optional<Property> expected;
  std::vector<std::string> lines;
};
void PrintTo(const PropertyCase& row, std::ostream* out) { *out << row.name; }

// The object's bytes as they lie in memory, meant for plain numbers. Strings and integer vectors
// go to the overloads below, which win over the template and copy the contents instead of the
// container.
template <class T>
std::vector<unsigned char> bytesOf(const T& value) {
  std::vector<unsigned char> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
// The ending zero is optional, so that rows can also show a plugin that leaves it out.
std::vector<unsigned char> bytesOf(const std::string& text, bool terminate = true) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  if (terminate) bytes.push_back(0);
  return bytes;
}
std::vector<unsigned char> bytesOf(const std::vector<int64_t>& values) {
  std::vector<unsigned char> bytes(values.size() * 8);
  // The data pointer of an empty vector may be null, which memcpy does not accept even for 0
  // bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Starts at -3, so the values include negative ones and each differs from its index.
std::vector<int64_t> sequence(size_t count) {
  std::vector<int64_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(i) - 3;
  return values;
}

std::vector<PropertyCase> propertyCases() {
  const std::string text255 = longText(255);
  const std::string text256 = longText(256);
  // 1024 values of 8 bytes make 8192, exactly the room offered for integer lists.
  const std::vector<int64_t> full = sequence(1024);
  // Two integers cut from 16 to 12 bytes: one whole value and half of another. Only the whole one,
  // -7, may be returned.
  std::vector<unsigned char> twelve = bytesOf(std::vector<int64_t>{-7, 99});
  twelve.resize(12);
  // A string ends at its first zero or at the reported size: 255 characters and a zero fill the
  // 256 bytes, while 256 characters without a zero must not be read beyond them. A list counts
  // whole integers, at most those that fit: a reported size of 1 << 20 would mean 131072 elements,
  // yet 1024 are returned. Kinds the host does not read, and ids outside the table, give no value
  // and an error line.
  return {
      {"Integer",
       RP_ID,
       bytesOf(int64_t{-42}),
       8,
       0,
       Property(int64_t{-42}),
       {"info | device     | orvGetDeviceProperty: ID = -42"}},
      {"Double",
       RP_MaxPower,
       bytesOf(1.5),
       8,
       0,
       Property(1.5),
       {"info | device     | orvGetDeviceProperty: MaxPower = 1.5"}},
      {"String",
       RP_Vendor,
       bytesOf(std::string("acme")),
       5,
       0,
       Property(std::string("acme")),
       {"info | device     | orvGetDeviceProperty: Vendor = acme"}},
      {"StringOf255Characters",
       RP_Description,
       bytesOf(text255),
       256,
       0,
       Property(text255),
       {"info | device     | orvGetDeviceProperty: Description = " + text255}},
      {"StringWithoutItsZero",
       RP_Description,
       bytesOf(text256, false),
       256,
       0,
       Property(text256),
       {"info | device     | orvGetDeviceProperty: Description = " + text256}},
      {"ShortStringWithoutItsZero",
       RP_Name,
       bytesOf(std::string("abc"), false),
       3,
       0,
       Property(std::string("abc")),
       {"info | device     | orvGetDeviceProperty: Name = abc"}},
      {"StringEndsAtItsFirstZero",
       RP_Name,
       bytesOf(std::string("ab\0cd", 5)),
       6,
       0,
       Property(std::string("ab")),
       {"info | device     | orvGetDeviceProperty: Name = ab"}},
      {"EmptyString",
       RP_Name,
       bytesOf(std::string()),
       1,
       0,
       Property(std::string()),
       {"info | device     | orvGetDeviceProperty: Name = "}},
      {"IntegersOf12Bytes",
       RP_Shape,
       twelve,
       12,
       0,
       Property(std::vector<int64_t>{-7}),
       {"info | device     | orvGetDeviceProperty: Shape (1 elements)"}},
      {"IntegersOf0Bytes",
       RP_Keys,
       {},
       0,
       0,
       Property(std::vector<int64_t>{}),
       {"info | device     | orvGetDeviceProperty: Keys (0 elements)"}},
      {"IntegersFillingTheBuffer",
       RP_Keys,
       bytesOf(full),
       8192,
       0,
       Property(full),
       {"info | device     | orvGetDeviceProperty: Keys (1024 elements)"}},
      {"IntegersReportedPastTheBuffer",
       RP_Keys,
       bytesOf(full),
       1 << 20,
       0,
       Property(full),
       {"info | device     | orvGetDeviceProperty: Keys (1024 elements)"}},
      {"FailedQuery", RP_Vendor, {}, 0, ORV_InvalidProperty, std::nullopt, {}},
      {"StringList",
       RP_SubUnits,
       bytesOf(std::string("x")),
       2,
       0,
       std::nullopt,
       {"erro | device     | orvGetDeviceProperty: Unknown property type for - SubUnits"}},
      {"ObjectList",
       RP_Limits,
       bytesOf(std::string("x")),
       2,
       0,
       std::nullopt,
       {"erro | device     | orvGetDeviceProperty: Unknown property type for - Limits"}},
      {"PastTheLastProperty",
       ORV_PROPERTY_CNT,
       bytesOf(int64_t{1}),
       8,
       0,
       std::nullopt,
       {"erro | device     | orvGetDeviceProperty: Unknown property type for - _PROPERTY_CNT"}},
      {"NegativeProperty",
       -1,
       bytesOf(int64_t{1}),
       8,
       0,
       std::nullopt,
       {"erro | device     | orvGetDeviceProperty: Unknown property type for - _PROPERTY_INVALID"}},
      {"FarOutProperty",
       1000,
       bytesOf(int64_t{1}),
       8,
       0,
       std::nullopt,
       {"erro | device     | orvGetDeviceProperty: Unknown property type for - "}},
  };
}

class PropertyConversion : public ScriptedRuntimeTest, public ::testing::WithParamInterface<PropertyCase> {};

// Leaves non-zero bytes where the next call's frame will be, so that a
// buffer the host does not clear shows up as garbage.
[[gnu::noinline]] void dirtyTheStack() {
  // Twice the size of the largest buffer, 8192 bytes, to reach over the frames of the next call.
  // Being volatile keeps the writes from being dropped.
  volatile char junk[16384];
  for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = 'x';
}

TEST_P(PropertyConversion, ReadsTheAnswerWithinTheOfferedBuffer) {
  const PropertyCase& row = GetParam();
  Runtime runtime = load();
  // Removes the answers and calls from loading, so the row's script is the only one and its query
  // the only call.
  plugin.reset();
  if (row.status < 0)
    plugin.setStatus(RF_orvGetDeviceProperty, row.property, row.status);
  else
    plugin.setBytes(RF_orvGetDeviceProperty, row.property, row.bytes.data(), row.bytes.size(), row.reported);
  LogCapture log;
  // Has to come right before the query: another call in between could overwrite the stack again.
  dirtyTheStack();
  const std::optional<Property> value =
      orvane::detail::getAPIProperty<RF_orvGetDeviceProperty>(runtime.getImpl().get(), "device", row.property, 2);
  EXPECT_EQ(value, row.expected);
  EXPECT_EQ(log.lines(), row.lines);

  // The range check comes before the table is indexed, as some rows use -1, the property count
  // itself and 1000.
  const int kind = row.property >= 0 && row.property < ORV_PROPERTY_CNT ? orv_property_type_map[row.property] : -1;
  // The room the host must offer by kind: 256 bytes for text, 8192 for integer lists and 8 for a
  // single number.
  const char* capacity = kind == ORV_PT_Str ? "256" : kind == ORV_PT_IntVec ? "8192" : "8";
  // Kinds after ORV_PT_IntVec, and ids with no kind at all, must be turned down before the plugin
  // is asked.
  if (kind >= 0 && kind <= ORV_PT_IntVec)
    EXPECT_EQ(plugin.calls(), std::vector<std::string>{"orvGetDeviceProperty(2, " + std::to_string(row.property) +
                                                       ", buf, *" + capacity + ")"});
  else
    EXPECT_TRUE(plugin.calls().empty()) << "no plugin call for a kind the host does not read";
}

INSTANTIATE_TEST_SUITE_P(Rows, PropertyConversion, ::testing::ValuesIn(propertyCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Compare the recorded call with the device form, orvGetDeviceProperty(2, ...): here the property
// number comes first, with no id before it.
TEST_F(ScriptedRuntimeTest, RuntimeFormPassesNoObjectId) {
  Runtime runtime = load();
  plugin.reset();
  plugin.setString(RF_orvGetRuntimeProperty, RP_Name, "scripted");
  LogCapture log;
  EXPECT_EQ(runtime.getProp<std::string>(RP_Name), "scripted");
  EXPECT_EQ(plugin.calls(), std::vector<std::string>{"orvGetRuntimeProperty(0, buf, *256)"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info | runtime    | orvGetRuntimeProperty: Name = scripted"});
  // The reset above removed the other answers, so this query fails and getProp supplies the zero.
  EXPECT_EQ(runtime.getProp<int64_t>(RP_Count), 0) << "an unanswered property reads as 0";
}

// ---------------------------------------------------------------------------
// Plugins that are not, or only partly, there

Runtime loadPath(const std::string& path) { return Runtime(Impl(nullptr, 0, 0), path); }

// A file that cannot be opened does not make construction fail. The runtime remains as an object
// with a valid id, and isLoaded() is what tells the difference.
TEST(UnboundRuntime, TextFileFailsToOpenWithTheLoaderMessage) {
  LogCapture log;
  const std::string path = std::string(ORVANE_TEST_TEXT_PLUGIN_DIR) + "/not_a_plugin.so";
  Runtime runtime = loadPath(path);
  EXPECT_FALSE(runtime.getImpl()->isLoaded());
  EXPECT_TRUE(runtime) << "the runtime stays, with its id";
  EXPECT_EQ(runtime.getDevices().size(), 0u);
  for (int n = 0; n < ORV_FUNCTION_CNT; ++n) EXPECT_EQ(runtime.getImpl()->getFunction(n), nullptr);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info | runtime    | Loading Runtime plugin: " + path);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // line is the loader's own wording.
  EXPECT_EQ(lines[1].rfind("erro | runtime    | Failed to dlopen plugin: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("not_a_plugin.so"), std::string::npos) << "the loader names the file";
}

// Being loaded means that the file opened, not that any function was found: all 32 slots are empty
// here and each leaves a warning, in number order.
TEST(UnboundRuntime, EmptyPluginLoadsWithAWarningPerMissingFunction) {
  LogCapture log;
  Runtime runtime = loadPath(ORVANE_TEST_EMPTY_PLUGIN);
  EXPECT_TRUE(runtime.getImpl()->isLoaded());
  EXPECT_EQ(runtime.getDevices().size(), 0u);
  const std::vector<std::string> warnings = log.matching("Failed to load symbol");
  ASSERT_EQ(warnings.size(), 32u);
  for (int n = 0; n < ORV_FUNCTION_CNT; ++n)
    EXPECT_EQ(
        warnings[n].rfind("warn | runtime    | Failed to load symbol '" + std::string(orvGetFuncName(n)) + "': ", 0),
        0u)
        << warnings[n];
  EXPECT_TRUE(log.matching("Loaded symbol").empty());
}

// Calling through an empty slot must not jump to a null address. The run form logs and returns a
// code, whatever the function's arguments; the property form returns nothing without a log line.
TEST(UnboundRuntime, EmptySlotsGiveInvalidDeviceAfterAnErrorLine) {
  Runtime runtime = loadPath(ORVANE_TEST_EMPTY_PLUGIN);
  const RuntimeImpl* impl = runtime.getImpl().get();
  LogCapture log;
  using orvane::detail::runAPIFunction;
  EXPECT_EQ(runAPIFunction<RF_orvReleaseBuffer>(impl, "buffer", 0), ORV_InvalidDevice);
  EXPECT_EQ(runAPIFunction<RF_orvCreateSchedule>(impl, "device", 0, 0u), ORV_InvalidDevice);
  EXPECT_EQ(runAPIFunction<RF_orvFinalizeCommand>(impl, "command", 0, orv_dim3{1, 1, 1}, orv_dim3{1, 1, 1}, 0u),
            ORV_InvalidDevice);
  EXPECT_FALSE(runtime.getProperty(RP_Name));
  EXPECT_FALSE(runtime.getProperty(RP_SubUnits)) << "an empty slot is silent whatever the kind";
  // Three lines for the three run calls; the two property queries above add none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "erro | buffer     | orvReleaseBuffer: API not present",
                             "erro | device     | orvCreateSchedule: API not present",
                             "erro | command    | orvFinalizeCommand: API not present",
                         }));
}

// The result for an empty slot must not depend on whether the error line can be written.
TEST(UnboundRuntime, EmptySlotGivesInvalidDeviceWithLoggingOff) {
  orvane::LogManager::getInstance().installDisabledLogger();
  Runtime runtime = loadPath(ORVANE_TEST_EMPTY_PLUGIN);
  EXPECT_EQ(orvane::detail::runAPIFunction<RF_orvWaitEvent>(runtime.getImpl().get(), "event", 0, 1), ORV_InvalidDevice);
}

TEST(UnboundRuntime, ThePluginFileIsClosedWithTheRuntime) {
  {
    Runtime runtime = loadPath(ORVANE_TEST_EMPTY_PLUGIN);
    // With RTLD_NOLOAD this asks whether the file is loaded, without loading it.
    void* open = dlopen(ORVANE_TEST_EMPTY_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(open, nullptr);
    if (open != nullptr) dlclose(open);  // the lookup took a reference of its own
  }
  // The runtime's was the last reference, so the file is gone from the process. This holds only
  // while nothing else keeps the empty plugin open.
  EXPECT_EQ(dlopen(ORVANE_TEST_EMPTY_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Runs in a process of its own with the logger configured from the
// environment: enabled, writing to ORVANE_TEST_ENV_LOG, errors only.
TEST(EnvironmentLog, OnlyLinesAtTheLevelReachTheLogFile) {
  const char* file = std::getenv("ORVANE_LOG_FILE");
  const char* level = std::getenv("ORVANE_LOG_LEVEL");
  // In an ordinary run the variables are not set this way, and the test skips instead of failing.
  if (file == nullptr || level == nullptr || std::string(level) != "err") GTEST_SKIP() << "needs its own process";
  // Clears what an earlier run left, before the first log line is written; otherwise old lines
  // would be counted below.
  std::remove(file);
  Runtime runtime = loadPath(ORVANE_TEST_EMPTY_PLUGIN);
  EXPECT_EQ(orvane::detail::runAPIFunction<RF_orvReleaseStream>(runtime.getImpl().get(), "stream", 0),
            ORV_InvalidDevice);
  // Lines may still sit in a buffer, so they are pushed to the file before it is read.
  orvane::LogManager::getInstance().getLogger()->flush();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << "binding logs at info and warning only";
  // Searches within the line, as the logger puts other text before the level column.
  EXPECT_NE(lines[0].find(" erro | stream     | \033[40m\033[97morvReleaseStream: API not present\033[0m"),
            std::string::npos)
      << lines[0];
}

// A device needs the plugin's device functions, so a count alone creates none. The runtime's own
// properties still work.
TEST(UnboundRuntime, OnlyTheRuntimePropertyGivesANameButNoDevices) {
  Runtime runtime = loadPath(ORVANE_TEST_RUNTIME_PROPERTY_PLUGIN);
  EXPECT_EQ(runtime.getDevices().size(), 0u) << "its RP_Size is 4, but it cannot answer for devices";
  EXPECT_EQ(runtime.getProp<std::string>(RP_Name), "lonely");
  EXPECT_EQ(runtime.getProp<int64_t>(RP_Size), 4);
  EXPECT_NE(runtime.getImpl()->getFunction(RF_orvGetRuntimeProperty), nullptr);
  // Starts at 1 because slot 0 is RF_orvGetRuntimeProperty, the one function this plugin has.
  for (int n = 1; n < ORV_FUNCTION_CNT; ++n) EXPECT_EQ(runtime.getImpl()->getFunction(n), nullptr);
}

// ---------------------------------------------------------------------------
// Children that outlive their runtime

TEST_F(ScriptedRuntimeTest, DeviceOfADestroyedRuntimeFindsNoRuntime) {
  // Declared outside the block so that it outlives the runtime that made it.
  Device device;
  {
    Runtime runtime = load();
    device = runtime.getDevice(0);
    // Shows that the way up from device to runtime works first, so the null results further down
    // come from the runtime's end.
    ASSERT_EQ(orvane::detail::findRuntime(device.getImpl().get()), runtime.getImpl().get());
  }
  plugin.reset();
  // The plugin would answer if asked, so the missing value below proves that the query stopped in
  // the host.
  plugin.setString(RF_orvGetDeviceProperty, RP_Vendor, "acme");
  EXPECT_EQ(device.getImpl()->getParent(), nullptr);
  EXPECT_EQ(orvane::detail::findRuntime(device.getImpl().get()), nullptr);
  EXPECT_FALSE(device.getProperty(RP_Vendor));
  EXPECT_TRUE(plugin.calls().empty());
}

TEST_F(ScriptedRuntimeTest, DeviceOfAReleasedRuntimeFindsNoRuntimeWhileTheRuntimeIsStillListed) {
  Runtime runtime = load();
  Device device = runtime.getDevice(0);
  Runtime copy = runtime;  // as the System's list holds it
  // Invalidates the shared object and empties only this handle; copy still refers to it, now with
  // an invalid id.
  runtime.release();
  EXPECT_FALSE(runtime);
  EXPECT_EQ(copy.getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(copy.getDevices().size(), 0u);
  // The released runtime still exists and the device keeps its parent link,
  // but nothing under a released runtime reaches its plugin.
  EXPECT_EQ(device.getImpl()->getParent(), copy.getImpl().get());
  // The link alone is not enough: findRuntime does not return a runtime that has been released,
  // even though it can still be reached.
  EXPECT_EQ(orvane::detail::findRuntime(device.getImpl().get()), nullptr);
  plugin.reset();
  plugin.setString(RF_orvGetDeviceProperty, RP_Vendor, "acme");
  EXPECT_FALSE(device.getProperty(RP_Vendor));
  EXPECT_FALSE(copy.getProperty(RP_Name));
  // Drops the last handle, so the runtime is destroyed and the device's link is cleared.
  copy = Runtime();
  EXPECT_EQ(device.getImpl()->getParent(), nullptr);
  EXPECT_FALSE(device.getProperty(RP_Vendor));
  // Covers all queries since the reset, both those under the released runtime and the one after
  // its end.
  EXPECT_TRUE(plugin.calls().empty());
}

}  // namespace
