// Layouts, buffer sizes, local properties, copy, fill and release.

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer_impl.h"
#include "orvane/buffer.h"
#include "orvane/layout.h"
#include "orvane/layout_size.h"
#include "orvane/system.h"
#include "scripted_device.h"

using orvane::Buffer;
using orvane::Device;
using orvane::Layout;
using orvane::Property;
using orvane_test::LogCapture;
using orvane_test::ScriptedDeviceTest;

namespace {

// Copies all ORV_MAX_RANK entries, not just the first rank ones, so a comparison also checks that
// the entries past the rank are zero.
std::vector<unsigned long long> dimsOf(const orv_buffer_layout& layout) {
  return std::vector<unsigned long long>(layout.dims, layout.dims + ORV_MAX_RANK);
}
std::vector<unsigned long long> stridesOf(const orv_buffer_layout& layout) {
  return std::vector<unsigned long long>(layout.strides, layout.strides + ORV_MAX_RANK);
}

TEST(LayoutTest, StridesCountElementsFirstDimensionFastest) {
  unsigned long long dims[] = {4, 3, 2};
  const Layout layout(dims, 3, ORV_DataType_F32);
  EXPECT_EQ(layout.data_type, 1u);
  EXPECT_EQ(layout.rank, 3u);
  EXPECT_EQ(dimsOf(layout), (std::vector<unsigned long long>{4, 3, 2, 0, 0, 0, 0, 0}));
  // Each stride is the product of the extents before it: 1, then 4, then 4 * 3 = 12. The last
  // extent, 2, enters no stride.
  EXPECT_EQ(stridesOf(layout), (std::vector<unsigned long long>{1, 4, 12, 0, 0, 0, 0, 0}));
}

// A null dims pointer is accepted here because rank 0 leaves nothing to read; with a rank of 2 the
// same pointer throws, as the next test checks.
TEST(LayoutTest, RankZeroLeavesEveryEntryZero) {
  const Layout layout(nullptr, 0, ORV_DataType_I32);
  EXPECT_EQ(layout.data_type, 8u);
  EXPECT_EQ(dimsOf(layout), std::vector<unsigned long long>(8, 0));
  EXPECT_EQ(stridesOf(layout), std::vector<unsigned long long>(8, 0));
}

TEST(LayoutTest, EightDimensionsFitNineAreRefused) {
  unsigned long long dims[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Layout eight(dims, 8, 1);
  EXPECT_EQ(eight.dims[7], 8u);
  // The product of the first seven extents, 1 * 2 * ... * 7 = 5040; the eighth extent is not part
  // of it.
  EXPECT_EQ(eight.strides[7], 5040u);
  EXPECT_THROW(Layout(dims, 9, 1), std::invalid_argument);
  EXPECT_THROW(Layout(nullptr, 2, 1), std::invalid_argument);
}

// One row of the size tests. When sized is false, bytes is still compared and must be 0, since a
// refused layout has to overwrite the output. The name becomes part of the test's name, so within
// one suite it must be unique and made of letters and digits.
struct SizeCase {
  const char* name;
  unsigned dataType;
  std::vector<unsigned long long> dims;
  bool sized;
  unsigned long long bytes;
};

class ByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteSizeTest, ElementsTimesBitsOverEightWithAPartByteCountedWhole) {
  const SizeCase& c = GetParam();
  orv_buffer_layout record{};
  record.data_type = c.dataType;
  record.rank = static_cast<uint32_t>(c.dims.size());
  // The RankNine row has more extents than the record has room for. The second bound keeps the
  // copy inside dims, while rank stays 9 so that the size rule has something to refuse.
  for (size_t i = 0; i < c.dims.size() && i < ORV_MAX_RANK; ++i) record.dims[i] = c.dims[i];
  // A start value that no row expects, so a size function that returns without writing its output
  // fails the test.
  unsigned long long bytes = 99;
  EXPECT_EQ(orvane::detail::layoutByteSize(record, bytes), c.sized);
  EXPECT_EQ(bytes, c.bytes);
}

// Bits are rounded up to whole bytes: three 4-bit elements are 12 bits, so 2 bytes, and nine are
// 36 bits, so 5. Rank 0 counts as one element, an untyped element as one byte, and a zero extent
// gives a valid size of 0. The overflow rows reach 2^32 * 2^32 = 2^64 elements, and 2^61 * 64 =
// 2^67 bits, whose 2^64 bytes do not fit either.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ByteSizeTest,
    ::testing::Values(SizeCase{"Float32By4x3", ORV_DataType_F32, {4, 3}, true, 48},
                      SizeCase{"FourBitOneElement", ORV_DataType_I4, {1}, true, 1},
                      SizeCase{"FourBitThreeElements", ORV_DataType_I4, {3}, true, 2},
                      SizeCase{"FourBitSevenElements", ORV_DataType_I4, {7}, true, 4},
                      SizeCase{"FourBitNineElements", ORV_DataType_I4, {9}, true, 5},
                      SizeCase{"FourBitEightElements", ORV_DataType_U4, {2, 4}, true, 4},
                      SizeCase{"UntypedTenElements", ORV_DataType_Undefined, {10}, true, 10},
                      SizeCase{"RankZeroInt32", ORV_DataType_I32, {}, true, 4},
                      SizeCase{"FlagBitsKeepTheSize", ORV_DataType_Block_8, {2}, true, 8},
                      SizeCase{"ZeroExtent", ORV_DataType_F64, {5, 0}, true, 0},
                      SizeCase{"ElementCountOverflows", ORV_DataType_U8, {1ull << 32, 1ull << 32}, false, 0},
                      SizeCase{"BitCountOverflows", ORV_DataType_F64, {1ull << 61}, false, 0},
                      SizeCase{"RankNine", ORV_DataType_F32, {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& row) { return std::string(row.param.name); });

// The shared size rule, the host's exported one and a host buffer agree,
// also where a bit count past 64 bits still gives a byte size that fits.
class SharedSizeRuleTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SharedSizeRuleTest, HelperHostAndHostBufferAgree) {
  const SizeCase& c = GetParam();
  orv_buffer_layout record{};
  record.data_type = c.dataType;
  record.rank = static_cast<uint32_t>(c.dims.size());
  // Unlike the loop in ByteSizeTest, this one has no ORV_MAX_RANK bound, so rows for this suite
  // must not have more than eight extents.
  for (size_t i = 0; i < c.dims.size(); ++i) record.dims[i] = c.dims[i];
  uint64_t shared = 99;
  EXPECT_EQ(orv_layout_size_bytes(record, &shared), c.sized);
  EXPECT_EQ(shared, c.bytes);
  unsigned long long host = 99;
  EXPECT_EQ(orvane::detail::layoutByteSize(record, host), c.sized);
  EXPECT_EQ(host, c.bytes);
  // No host memory is given, and some rows ask for almost 2^64 bytes, so a buffer has to count as
  // valid on its size alone.
  const Buffer buffer = orvane::getSystem().createBuffer(Layout(record), nullptr, 0);
  EXPECT_EQ(static_cast<bool>(buffer), c.sized);
  EXPECT_EQ(buffer.getSizeBytes(), c.bytes);
}

// The limit is on bytes, not bits. (2^61 + 3) floats need more than 2^66 bits, yet their 2^63 + 12
// bytes fit. 2^63 - 1 two-byte elements give 2^64 - 2, and 2^64 - 1 four-bit ones give 2^63 after
// rounding up. 2^61 elements of 8 bytes come to exactly 2^64, one more than fits, and are refused.
INSTANTIATE_TEST_SUITE_P(
    NearTheTop, SharedSizeRuleTest,
    ::testing::Values(SizeCase{"Float32By4x3", ORV_DataType_F32, {4, 3}, true, 48},
                      SizeCase{"FourBitSeven", ORV_DataType_U4, {7}, true, 4},
                      SizeCase{"Bytes2To61", ORV_DataType_U8, {1ull << 61}, true, 1ull << 61},
                      SizeCase{"Float32Near2To61", ORV_DataType_F32, {(1ull << 61) + 3}, true, (1ull << 63) + 12},
                      SizeCase{"Int16Top", ORV_DataType_I16, {(1ull << 63) - 1}, true, UINT64_MAX - 1},
                      SizeCase{"FourBitAllElements", ORV_DataType_I4, {UINT64_MAX}, true, 1ull << 63},
                      SizeCase{"Float64At2To61", ORV_DataType_F64, {1ull << 61}, false, 0},
                      SizeCase{"Float32At2To62", ORV_DataType_F32, {1ull << 62}, false, 0},
                      SizeCase{"UntypedAllElements", ORV_DataType_Undefined, {UINT64_MAX}, true, UINT64_MAX},
                      SizeCase{"ElementCountOverflows", ORV_DataType_U8, {1ull << 32, 1ull << 32}, false, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& row) { return std::string(row.param.name); });

// Device buffers: what the plugin is given and what the buffer keeps.
struct CreateCase {
  const char* name;
  unsigned layoutType;
  unsigned settings;
  // The data type expected both in the buffer's own layout and in the layout the plugin receives.
  unsigned keptType;
  // The settings expected both in the plugin call and from getSettings() afterwards.
  unsigned passedSettings;
};

// ScriptedDeviceTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base. SetUp resets the script for each
// row.
class CreateBufferTest : public ScriptedDeviceTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateBufferTest, DataTypeFromSettingsOnlyWhenTheLayoutHasNone) {
  const CreateCase& c = GetParam();
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateBuffer, 5);
  unsigned long long dims[] = {2};
  const Layout layout(dims, 1, c.layoutType);
  int host = 0;
  const Buffer buffer = device.createBuffer(layout, &host, c.settings);
  // Fatal on purpose: the lines below go through getImpl() and compare details that mean nothing
  // if creation failed.
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer.getImpl()->getId(), 5);
  EXPECT_EQ(buffer.getLayout().data_type, c.keptType);
  EXPECT_EQ(buffer.getImpl()->getSettings(), c.passedSettings);
  EXPECT_EQ(layout.data_type, c.layoutType) << "the caller's layout is not changed";
  // makeDevice marks before it calls getDevice(0), so this one-element list also shows that
  // neither getting the device nor the getters above reach the plugin.
  EXPECT_EQ(newCalls(),
            std::vector<std::string>{"orvCreateBuffer(0, {" + std::to_string(c.keptType) +
                                     ",1,[2,0,0,0,0,0,0,0],[1,0,0,0,0,0,0,0]}, " + orvane_test::pointerText(&host) +
                                     ", " + std::to_string(c.passedSettings) + ")"});
}

// The settings word carries a data type and, in its low three bits, what is passed on: 10 gives
// type 10 and 10 & 7 = 2. A layout type of 0x20 has only a flag set and counts as no type, so the
// type in the settings replaces it. 32 | 64 names no type and has no low bits, which leaves 0 for
// both.
INSTANTIATE_TEST_SUITE_P(Settings, CreateBufferTest,
                         ::testing::Values(CreateCase{"UntypedLayoutTakesTen", 0, 10, 10, 2},
                                           CreateCase{"TypedLayoutKeepsItsType", 1, 10, 1, 2},
                                           CreateCase{"FlagOnlyWordIsReplaced", 0x20, 1, 1, 1},
                                           CreateCase{"FlagOnlySettingsLeaveLayout", 0, 32 | 64, 0, 0},
                                           CreateCase{"HighBitsNeverReachThePlugin", 8, 0xffffffffu, 8, 7}),
                         [](const ::testing::TestParamInfo<CreateCase>& row) { return std::string(row.param.name); });

TEST_F(ScriptedDeviceTest, RecordsThePluginCannotSizeAreRefusedWithoutACall) {
  Device device = makeDevice();
  orv_buffer_layout nine{};
  // All extents stay zero, so no product can overflow and the rank alone has to cause the refusal.
  nine.data_type = ORV_DataType_F32;
  nine.rank = 9;
  orv_buffer_layout huge{};
  huge.data_type = ORV_DataType_F64;
  huge.rank = 2;
  // 2^40 * 2^40 = 2^80 elements, too many for a 64-bit count although the rank is fine.
  huge.dims[0] = huge.dims[1] = 1ull << 40;
  for (const orv_buffer_layout& record : {nine, huge}) {
    const Buffer buffer = device.createBuffer(Layout(record), nullptr, 0);
    EXPECT_FALSE(buffer);
    // A refused buffer still has an implementation object; the error code takes the place of the
    // plugin's id.
    EXPECT_EQ(buffer.getImpl()->getId(), ORV_InvalidArgValue);
    EXPECT_EQ(buffer.getSizeBytes(), 0u);
    // The shape never reads past the eighth dimension.
    EXPECT_LE(buffer.getProp<std::vector<int64_t>>(RP_Shape).size(), 8u);
  }
  EXPECT_TRUE(newCalls().empty());
  // Both handles went out of scope in the loop, yet the device still lists their buffers, the
  // refused ones included.
  EXPECT_EQ(device.getBuffers().size(), 2u);
}

TEST_F(ScriptedDeviceTest, TypeSizeAndShapeAreAnsweredWithoutThePlugin) {
  Device device = makeDevice();
  unsigned long long dims[] = {4, 3};
  const Buffer buffer = device.createBuffer(Layout(dims, 2, ORV_DataType_F32), nullptr, 0);
  // Leaves the orvCreateBuffer call out of the count, so the empty list below speaks only of the
  // property reads.
  mark();
  EXPECT_EQ(buffer.getProperty(RP_Type), std::optional<Property>(std::string("buffer")));
  EXPECT_EQ(buffer.getProperty(RP_Size), std::optional<Property>(int64_t{48}));
  EXPECT_EQ(buffer.getProperty(RP_Shape), std::optional<Property>(std::vector<int64_t>{4, 3}));
  EXPECT_EQ(buffer.getSizeBytes(), 48u);
  EXPECT_TRUE(newCalls().empty());

  plugin.setInt(RF_orvGetBufferProperty, RP_Count, 17);
  EXPECT_EQ(buffer.getProperty(RP_Count), std::optional<Property>(int64_t{17}));
  // The first 0 is the buffer's id, because no result was scripted for orvCreateBuffer; *8 is the
  // capacity offered for one int64.
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvGetBufferProperty(0, 5, buf, *8)"});
}

TEST_F(ScriptedDeviceTest, DataPointerIsThePluginsAddressNeverTheHostPointer) {
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateBuffer, 2);
  int host[4] = {};
  const Buffer buffer = device.createBuffer(Layout(nullptr, 0, ORV_DataType_I32), host, 0);
  EXPECT_EQ(buffer.getDataPtr(), nullptr) << "the plugin does not answer RP_Value";
  int deviceMemory = 0;
  // The address travels as an int64 property value and must come back as the same pointer.
  plugin.setInt(RF_orvGetBufferProperty, RP_Value, static_cast<int64_t>(reinterpret_cast<intptr_t>(&deviceMemory)));
  EXPECT_EQ(buffer.getDataPtr(), &deviceMemory);
  EXPECT_EQ(buffer.getImpl()->getVoidData(), host);
}

TEST_F(ScriptedDeviceTest, CopyNamesTheSourceAndPassesTheSettingsUnchanged) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateBuffer, 3);
  unsigned long long dims[] = {4, 3};
  Buffer buffer = device.createBuffer(Layout(dims, 2, ORV_DataType_F32), nullptr, 0);
  float data[12] = {};
  mark();
  EXPECT_EQ(buffer.copy(data, 1), ORV_Success);
  // Replaces the fixed result for later calls only; the copy above has already returned success.
  plugin.setResult(RF_orvCopyBuffer, ORV_InvalidBuffer);
  EXPECT_EQ(buffer.copy(data, 3), ORV_InvalidBuffer);
  const std::string where = orvane_test::pointerText(data);
  EXPECT_EQ(newCalls(),
            (std::vector<std::string>{"orvCopyBuffer(3, " + where + ", 1)", "orvCopyBuffer(3, " + where + ", 3)"}));
  // 48 is 4 * 3 floats of 4 bytes. The second line is there although that copy failed, so the
  // direction is logged whatever the plugin answers; only the failure adds the error line checked
  // next.
  EXPECT_EQ(log.matching("copyData"), (std::vector<std::string>{"info | buffer     | copyData: from host: 48",
                                                                "info | buffer     | copyData: from device: 48"}));
  EXPECT_EQ(log.matching("orvCopyBuffer:"),
            std::vector<std::string>{"erro | buffer     | orvCopyBuffer: InvalidBuffer"});
}

TEST_F(ScriptedDeviceTest, FillOnADeviceCallsThePlugin) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateBuffer, 1);
  unsigned long long dims[] = {8};
  Buffer buffer = device.createBuffer(Layout(dims, 1, ORV_DataType_U8), nullptr, 0);
  mark();
  unsigned char pattern = 0xab;
  EXPECT_EQ(buffer.fill(&pattern, 1), ORV_Success);
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvFillBuffer(1, " + orvane_test::pointerText(&pattern) + ", 1)"});
  // The 8 is the size of the whole buffer, not the pattern size of 1 that the plugin was given.
  EXPECT_EQ(log.matching("fillData"), std::vector<std::string>{"info | buffer     | fillData: on device: 8"});
}

TEST_F(ScriptedDeviceTest, ReleaseFreesThePluginBufferAndLeavesOtherHandlesAnInvalidObject) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateBuffer, 4);
  unsigned long long dims[] = {4, 3};
  Buffer buffer = device.createBuffer(Layout(dims, 2, ORV_DataType_F32), nullptr, 0);
  // Both handles share one implementation object, so releasing through one changes what the other
  // sees.
  Buffer other = buffer;
  mark();
  buffer.release();
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvReleaseBuffer(4)"});
  // The handle that was released lets go of the object, while the other keeps it with
  // ORV_InvalidObject as its id.
  EXPECT_FALSE(buffer.getImpl());
  EXPECT_EQ(buffer.getSizeBytes(), 0u);
  EXPECT_EQ(buffer.getLayout().rank, 0u);

  EXPECT_FALSE(other);
  EXPECT_EQ(other.getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(other.getSizeBytes(), 0u);
  // The shape outlives the release although the size now reads 0, so the size cannot come from the
  // layout alone.
  EXPECT_EQ(other.getLayout().dims[0], 4u);
  EXPECT_EQ(other.getLayout().dims[1], 3u);
  float data[12] = {};
  EXPECT_EQ(other.copy(data, 0), ORV_InvalidObject);
  EXPECT_EQ(other.fill(data, 4), ORV_InvalidObject);
  EXPECT_EQ(other.getDataPtr(), nullptr);
  EXPECT_EQ(other.getProperty(RP_Count), std::nullopt);
  EXPECT_TRUE(newCalls().empty());
  // The calls log before they are refused, with the size of 0 left by the release. "Data: "
  // matches both the copyData and the fillData lines.
  EXPECT_EQ(log.matching("Data: "), (std::vector<std::string>{"info | buffer     | copyData: from device: 0",
                                                              "info | buffer     | fillData: on device: 0"}));
}

TEST_F(ScriptedDeviceTest, BufferUnderAReleasedDeviceLogsItsLineThenGetsInvalidObjectWithoutACall) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateBuffer, 4);
  Buffer buffer = device.createBuffer(Layout(nullptr, 0, ORV_DataType_F32), nullptr, 0);
  Device holder = device;
  // Releasing through a second handle ends the device for the buffer as well. The mark comes
  // afterwards so that plugin calls made by this release are not counted.
  holder.release();
  mark();
  float value = 0;
  EXPECT_EQ(buffer.copy(&value, 1), ORV_InvalidObject);
  EXPECT_EQ(buffer.fill(&value, 4), ORV_InvalidObject);
  EXPECT_EQ(buffer.getDataPtr(), nullptr);
  EXPECT_EQ(buffer.getProperty(RP_Count), std::nullopt);
  buffer.release();
  EXPECT_TRUE(newCalls().empty());
  // The buffer itself was not released, so its size is still that of one float, 4, unlike the 0 in
  // the test above.
  EXPECT_EQ(log.matching("Data: "), (std::vector<std::string>{"info | buffer     | copyData: from host: 4",
                                                              "info | buffer     | fillData: on device: 4"}));
}

TEST(EmptyBufferTest, EveryMethodAnswersWithoutAnObject) {
  LogCapture log;
  Buffer empty;
  float value = 0;
  // With no object at all the answer is ORV_InvalidBuffer; ORV_InvalidObject is for a handle whose
  // object has been released.
  EXPECT_EQ(empty.copy(&value, 1), ORV_InvalidBuffer);
  EXPECT_EQ(empty.fill(&value, 4), ORV_InvalidBuffer);
  EXPECT_EQ(empty.getSizeBytes(), 0u);
  EXPECT_EQ(empty.getDataPtr(), nullptr);
  EXPECT_EQ(empty.getProperty(RP_Type), std::nullopt);
  EXPECT_EQ(empty.getLayout().rank, 0u);
  EXPECT_EQ(empty.getLayout().data_type, 0u);
  EXPECT_EQ(dimsOf(empty.getLayout()), std::vector<unsigned long long>(8, 0));
  empty.release();
  // An empty handle returns before any logging, whereas a released object still writes its
  // copyData and fillData lines.
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
