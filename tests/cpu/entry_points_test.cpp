// The CPU plugin's entry points for properties, buffers, libraries, kernels
// and streams, called through dlsym as the host calls them.
#include "cpu_plugin.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

using orv_test::CpuPlugin;

namespace {

// The ids the plugin hands out last beyond a test, so tests in one process share its pool: they
// release what they create and, apart from FirstObjectGetsIdOne, do not expect a fixed id.
CpuPlugin& plugin() { return CpuPlugin::get(); }

// Function numbers run from 0 to 31, so the nine absent names leave 23 present. Exporting one of
// the nine means changing both the list and the count.
TEST(CpuPluginLoad, ExportsTheCpuFunctionSetOnly) {
  CpuPlugin& p = plugin();
  // A null handle would make dlsym search the whole process, so the checks below would say nothing
  // about the plugin.
  ASSERT_NE(p.handle, nullptr) << dlerror();
  const char* absent[] = {"orvCreateEvent",         "orvGetEventProperty",  "orvSignalEvent",
                          "orvWaitEvent",           "orvReleaseEvent",      "orvGetStreamProperty",
                          "orvCreateSignalCommand", "orvCreateWaitCommand", "orvGetCommandProperty"};
  for (const char* name : absent) EXPECT_EQ(dlsym(p.handle, name), nullptr) << name;
  int present = 0;
#define ORV_X_COUNT(number, fn, params) present += dlsym(p.handle, #fn) != nullptr;
  ORV_FUNCTION_LIST(ORV_X_COUNT)
#undef ORV_X_COUNT
  EXPECT_EQ(present, 23);
  EXPECT_NE(p.orvReleaseKernel, nullptr);
}

// Run alone in its own process (see CMakeLists): nothing else has created an
// object yet.
TEST(CpuPluginFresh, FirstObjectGetsIdOne) {
  // Must come before the buffer: if a stream took an id, the buffer below would not get 1.
  EXPECT_EQ(plugin().orvCreateStream(0, 0), 0) << "streams take no id";
  std::uint8_t byte = 0;
  EXPECT_EQ(plugin().createBytes(&byte, 1, 0), 1);
  EXPECT_EQ(plugin().orvReleaseBuffer(1), 0);
}

// size_after is what the size variable holds after the call: the bytes needed on success, the
// unchanged capacity on failure. Where null_size is set the call never sees the variable, so the
// row repeats its capacity.
struct PropertyCase {
  const char* what;
  int property;
  size_t capacity;  // 0 with null_value: a size query
  bool null_value;
  bool null_size;
  int status;
  size_t size_after;
};

class RuntimeProperty : public ::testing::TestWithParam<PropertyCase> {};

// An unanswered property gives -64 even without a size pointer, while an answered one then gives
// -51. A null value asks for the size alone, and a short capacity gives -50. The name "cpu" needs
// 4 bytes with its terminator, so 3 fails and leaves the size at 3.
TEST_P(RuntimeProperty, FollowsTheSizeProtocol) {
  const PropertyCase& c = GetParam();
  std::vector<unsigned char> value(64, 0xEE);
  size_t size = c.capacity;
  int status =
      plugin().orvGetRuntimeProperty(c.property, c.null_value ? nullptr : value.data(), c.null_size ? nullptr : &size);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(size, c.size_after);
  if (status != 0 || c.null_value) {
    EXPECT_EQ(value[0], 0xEE) << "nothing may be written";
  }
}

// Five keys of 8 bytes need 40, so 39 is one byte short. The last two rows stand just outside the
// property numbers at either end and get the same -64 as a property with no answer.
INSTANTIATE_TEST_SUITE_P(Cases, RuntimeProperty,
                         ::testing::Values(PropertyCase{"name_cap3", RP_Name, 3, false, false, -50, 3},
                                           PropertyCase{"name_cap4", RP_Name, 4, false, false, 0, 4},
                                           PropertyCase{"name_query", RP_Name, 0, true, false, 0, 4},
                                           PropertyCase{"name_no_size", RP_Name, 0, false, true, -51, 0},
                                           PropertyCase{"keys_cap39", RP_Keys, 39, false, false, -50, 39},
                                           PropertyCase{"keys_cap40", RP_Keys, 40, false, false, 0, 40},
                                           PropertyCase{"keys_query", RP_Keys, 0, true, false, 0, 40},
                                           PropertyCase{"size", RP_Size, 8, false, false, 0, 8},
                                           PropertyCase{"id", RP_ID, 8, false, false, 0, 8},
                                           PropertyCase{"count_unanswered", RP_Count, 8, false, false, -64, 8},
                                           PropertyCase{"unanswered_before_size_check", RP_Count, 0, false, true, -64,
                                                        0},
                                           PropertyCase{"negative", -1, 8, false, false, -64, 8},
                                           PropertyCase{"past_the_end", ORV_PROPERTY_CNT, 8, false, false, -64, 8}),
                         [](const auto& row) { return std::string(row.param.what); });

TEST(RuntimeProperties, Values) {
  CpuPlugin& p = plugin();
  char name[8];
  size_t size = sizeof name;
  ASSERT_EQ(p.orvGetRuntimeProperty(RP_Name, name, &size), 0);
  EXPECT_STREQ(name, "cpu");
  EXPECT_EQ(p.stringProperty(p.orvGetRuntimeProperty, RP_Type), "cpu");
  EXPECT_FALSE(p.stringProperty(p.orvGetRuntimeProperty, RP_Vendor).empty());

  std::int64_t keys[5];
  size = sizeof keys;
  ASSERT_EQ(p.orvGetRuntimeProperty(RP_Keys, keys, &size), 0);
  EXPECT_EQ(std::vector<std::int64_t>(keys, keys + 5), (std::vector<std::int64_t>{0, 1, 12, 6, 3}));

  std::int64_t value = -1;
  size = sizeof value;
  ASSERT_EQ(p.orvGetRuntimeProperty(RP_Size, &value, &size), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(p.orvGetRuntimeProperty(RP_ID, &value, &size), 0);
  // The value depends on the processor family; it is fixed at 0 for x86-64 and may be 0 or 1
  // elsewhere.
  EXPECT_TRUE(value == 0 || value == 1);
#if defined(__x86_64__)
  EXPECT_EQ(value, 0);
#endif
}

TEST(DeviceProperties, Values) {
  CpuPlugin& p = plugin();
  std::int64_t count = 0;
  size_t size = sizeof count;
  ASSERT_EQ(p.orvGetDeviceProperty(0, RP_Size, &count, &size), 0);
  const char* injected = std::getenv("ORVANE_CPU_PROCESSOR_COUNT");
  // cpuinfo may count processors the scheduler does not offer: only the
  // injected count is known exactly. An injected 0 is ignored.
  if (injected && std::atoll(injected) > 0)
    EXPECT_EQ(count, std::atoll(injected));
  else
    EXPECT_GE(count, 1);

  std::int64_t keys[4];
  // The capacity is set again here, because a call that succeeds replaces it with the length of
  // its answer.
  size = sizeof keys;
  ASSERT_EQ(p.orvGetDeviceProperty(0, RP_Keys, keys, &size), 0);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(std::vector<std::int64_t>(keys, keys + 4), (std::vector<std::int64_t>{0, 1, 13, 6}));

  char text[256];
  size = sizeof text;
  EXPECT_EQ(p.orvGetDeviceProperty(0, RP_Vendor, text, &size), -64);
  size = sizeof text;
  ASSERT_EQ(p.orvGetDeviceProperty(0, RP_Architecture, text, &size), 0);
  EXPECT_EQ(size, std::strlen(text) + 1);
  EXPECT_EQ(p.stringProperty([](int prop, void* v, size_t* s) { return plugin().orvGetDeviceProperty(0, prop, v, s); },
                             RP_Name),
            "cpu");
}

// The device is checked before the other arguments: a null library image gives -83 here but -84 on
// device 0. The ids tried are a negative one, a live buffer and a very large one.
TEST(DeviceProperties, OnlyTheDeviceIdIsADevice) {
  CpuPlugin& p = plugin();
  std::uint8_t byte = 0;
  int buffer = p.createBytes(&byte, 1, 0);
  ASSERT_GT(buffer, 0);
  std::int64_t value;
  for (int id : {-1, buffer, 1 << 30}) {
    size_t size = sizeof value;
    EXPECT_EQ(p.orvGetDeviceProperty(id, RP_Size, &value, &size), -83) << id;
    EXPECT_EQ(p.orvCreateBuffer(id, CpuPlugin::byteLayout(1), &byte, 0), -83) << id;
    EXPECT_EQ(p.orvCreateLibrary(id, nullptr, 0, 0), -83) << id;
    EXPECT_EQ(p.orvCreateLibraryFromFile(id, "x", 0), -83) << id;
    EXPECT_EQ(p.orvCreateStream(id, 0), -83) << id;
    EXPECT_EQ(p.orvCreateSchedule(id, 0), -83) << id;
  }
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

// Free ids work as a stack. After the ids at positions 2 and 4 are released in that order, the
// next buffer gets the one from position 4 and the one after it the one from position 2.
TEST(IdPool, LastReleasedIsReusedFirst) {
  CpuPlugin& p = plugin();
  std::vector<std::uint8_t> bytes(8);
  std::vector<int> ids;
  for (auto& b : bytes) ids.push_back(p.createBytes(&b, 1, 2));
  // Rising ids need a pool whose free ids do not come back in falling order, so what earlier tests
  // in the same process released, and in which order, matters here.
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
  int five = ids[2], seven = ids[4];
  EXPECT_EQ(p.orvReleaseBuffer(five), 0);
  EXPECT_EQ(p.orvReleaseBuffer(seven), 0);
  std::uint8_t copy = 0;
  EXPECT_EQ(p.orvCopyBuffer(five, &copy, 0), -81) << "a released id is refused";
  EXPECT_EQ(p.orvReleaseBuffer(five), -81) << "a second release is refused";
  EXPECT_EQ(p.createBytes(&bytes[2], 1, 2), seven);
  EXPECT_EQ(p.createBytes(&bytes[4], 1, 2), five);
  for (int id : ids) EXPECT_EQ(p.orvReleaseBuffer(id), 0);
}

// 1100 buffers live at once must have 1100 different ids, so the highest is at least 1099 whatever
// ids were free at the start. Reading them all back after the last creation shows that growing
// kept the earlier records.
TEST(IdPool, GrowsASecondChunkPastId1023) {
  CpuPlugin& p = plugin();
  std::vector<std::uint32_t> values(1100);
  std::vector<int> ids;
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint32_t>(i);
    ids.push_back(p.createBytes(&values[i], 4, 0));
    ASSERT_GE(ids.back(), 0);
  }
  EXPECT_GT(*std::max_element(ids.begin(), ids.end()), 1023);
  for (size_t i = 0; i < ids.size(); ++i) {
    std::uint32_t out = ~0u;
    ASSERT_EQ(p.orvCopyBuffer(ids[i], &out, 0), 0);
    EXPECT_EQ(out, values[i]);
  }
  for (int id : ids) EXPECT_EQ(p.orvReleaseBuffer(id), 0);
}

// Objects of different kinds take ids from one pool, so a call has to check the kind as well as
// the number. The refusal names what the call expected: -81 buffer, -48 kernel, -86 schedule, -82
// command; a library gives -84 on release but -44 when a kernel is looked up in it.
TEST(IdPool, IdsOfAnotherKindAreRefused) {
  CpuPlugin& p = plugin();
  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_noop_kernels").c_str(), 0);
  ASSERT_GT(library, 0);
  int kernel = p.orvGetKernel(library, "noop");
  ASSERT_GT(kernel, 0);
  std::uint32_t word = 7;
  int buffer = p.createBytes(&word, 4, 2);
  ASSERT_GT(buffer, 0);
  int schedule = p.orvCreateSchedule(0, 0);
  ASSERT_GT(schedule, 0);

  std::uint32_t out = 0;
  for (int id : {0, library, kernel, schedule}) {
    EXPECT_EQ(p.orvCopyBuffer(id, &out, 0), -81) << id;
    EXPECT_EQ(p.orvReleaseBuffer(id), -81) << id;
  }
  for (int id : {0, buffer, kernel, schedule}) {
    EXPECT_EQ(p.orvReleaseLibrary(id), -84) << id;
    EXPECT_EQ(p.orvGetKernel(id, "noop"), -44) << id;
  }
  for (int id : {0, buffer, library, schedule}) {
    EXPECT_EQ(p.orvReleaseKernel(id), -48) << id;
    EXPECT_EQ(p.orvGetKernelProperty(id, RP_Name, nullptr, nullptr), -48) << id;
    EXPECT_EQ(p.orvCreateCommand(schedule, id, 0), -48) << id;
  }
  for (int id : {0, buffer, library, kernel}) {
    EXPECT_EQ(p.orvReleaseSchedule(id), -86) << id;
    EXPECT_EQ(p.orvRunSchedule(id, 0, 0), -86) << id;
    EXPECT_EQ(p.orvCreateCommand(id, kernel, 0), -86) << id;
    EXPECT_EQ(p.orvSetCommandScalar(id, 0, &word, "w", 0), -82) << id;
  }

  // Nothing above took the objects away.
  EXPECT_EQ(p.orvCopyBuffer(buffer, &out, 0), 0);
  EXPECT_EQ(out, 7u);
  // -64 means that the kernel was recognised and just has no answer for the property; a lost
  // kernel would give -48.
  EXPECT_EQ(p.orvGetKernelProperty(kernel, RP_Name, nullptr, nullptr), -64);
  // The kernel goes before its library: releasing the library gives back its kernels' ids, after
  // which this call would return 0 without showing anything.
  EXPECT_EQ(p.orvReleaseKernel(kernel), 0);
  EXPECT_EQ(p.orvReleaseSchedule(schedule), 0);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
  EXPECT_EQ(p.orvReleaseLibrary(library), 0);
}

// Ids outside the pool are refused with the status of the kind the call expects, before the other
// arguments matter: out has no value yet and the property calls get null pointers.
TEST(IdPool, OutOfRangeIdsGiveTheKindStatus) {
  CpuPlugin& p = plugin();
  std::uint8_t out;
  for (int id : {-1, -80, 1 << 30}) {
    EXPECT_EQ(p.orvCopyBuffer(id, &out, 0), -81);
    EXPECT_EQ(p.orvFillBuffer(id, &out, 1), -81);
    EXPECT_EQ(p.orvReleaseLibrary(id), -84);
    EXPECT_EQ(p.orvGetKernel(id, "noop"), -44);
    EXPECT_EQ(p.orvReleaseKernel(id), -48);
    EXPECT_EQ(p.orvGetKernelProperty(id, RP_Name, nullptr, nullptr), -48);
    EXPECT_EQ(p.orvRunSchedule(id, 0, 0), -86);
    EXPECT_EQ(p.orvGetScheduleProperty(id, RP_Keys, nullptr, nullptr), -86);
    EXPECT_EQ(p.orvFinalizeCommand(id, {1, 1, 1}, {1, 1, 1}, 0), -82);
  }
}

struct PlacementCase {
  unsigned settings;
  bool wraps;
};

class BufferPlacement : public ::testing::TestWithParam<PlacementCase> {};

// The bit of value 2 wraps the caller's memory unless the bit of value 4 is set as well, and the
// lowest bit makes no difference: 2 and 3 wrap, 6 copies.
TEST_P(BufferPlacement, WrapsOrCopiesAsTheSettingsSay) {
  CpuPlugin& p = plugin();
  std::vector<std::uint32_t> host{1, 2, 3, 4};
  orv_buffer_layout layout{};
  layout.data_type = ORV_DataType_U32;
  layout.rank = 1;
  layout.dims[0] = host.size();
  int buffer = p.orvCreateBuffer(0, layout, host.data(), GetParam().settings);
  ASSERT_GT(buffer, 0);

  std::int64_t address = 0;
  size_t size = sizeof address;
  ASSERT_EQ(p.orvGetBufferProperty(buffer, RP_Value, &address, &size), 0);
  EXPECT_EQ(address == reinterpret_cast<std::int64_t>(host.data()), GetParam().wraps);
  EXPECT_NE(address, 0);
  // Holds for both kinds of memory. A wrapped buffer reports the vector's own address, so there
  // the test relies on the vector being aligned to 16 bytes.
  EXPECT_EQ(address % 16, 0);

  // Written after the buffer exists: a wrapped buffer shows the 99, a copied one still holds the 1
  // it took at creation.
  host[0] = 99;
  std::vector<std::uint32_t> out(4);
  ASSERT_EQ(p.orvCopyBuffer(buffer, out.data(), 0), 0);
  EXPECT_EQ(out[0], GetParam().wraps ? 99u : 1u);
  EXPECT_EQ(out[3], 4u);
  ASSERT_EQ(p.orvReleaseBuffer(buffer), 0);
  EXPECT_EQ(host, (std::vector<std::uint32_t>{99, 2, 3, 4})) << "release leaves the caller's memory alone";
}

INSTANTIATE_TEST_SUITE_P(Settings, BufferPlacement,
                         ::testing::Values(PlacementCase{0, false}, PlacementCase{1, false}, PlacementCase{2, true},
                                           PlacementCase{3, true}, PlacementCase{4, false}, PlacementCase{6, false}),
                         [](const auto& row) { return "settings" + std::to_string(row.param.settings); });

// Settings 2 asks for wrapping, but with a null host pointer there is nothing to wrap, so the
// plugin provides 64 bytes itself.
TEST(Buffers, WrappingNothingGetsZeroedMemoryOfItsOwn) {
  CpuPlugin& p = plugin();
  int buffer = p.createBytes(nullptr, 64, 2);
  ASSERT_GT(buffer, 0);
  std::int64_t address = 0;
  size_t size = sizeof address;
  ASSERT_EQ(p.orvGetBufferProperty(buffer, RP_Value, &address, &size), 0);
  EXPECT_NE(address, 0);
  std::vector<std::uint8_t> out(64, 0xFF);
  ASSERT_EQ(p.orvCopyBuffer(buffer, out.data(), 0), 0);
  EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

struct SizeCase {
  const char* what;
  std::uint32_t data_type;
  std::uint32_t rank;
  std::vector<std::uint64_t> dims;
  std::int64_t bytes;  // -81 when refused
};

class BufferSize : public ::testing::TestWithParam<SizeCase> {};

// The size shows as the number of bytes a 1-byte fill reaches in wrapped memory.
TEST_P(BufferSize, FollowsTypeAndShape) {
  CpuPlugin& p = plugin();
  const SizeCase& c = GetParam();
  orv_buffer_layout layout{};
  layout.data_type = c.data_type;
  layout.rank = c.rank;
  for (size_t i = 0; i < c.dims.size() && i < ORV_MAX_RANK; ++i) layout.dims[i] = c.dims[i];
  // Larger than the 60 bytes of the largest accepted row, so a size worked out a little too big
  // still lands in this memory and shows in the count.
  std::vector<std::uint8_t> host(256, 0);
  int buffer = p.orvCreateBuffer(0, layout, host.data(), 2);
  if (c.bytes < 0) {
    EXPECT_EQ(buffer, c.bytes);
    return;
  }
  ASSERT_GT(buffer, 0);
  std::uint8_t pattern = 0xAB;
  ASSERT_EQ(p.orvFillBuffer(buffer, &pattern, 1), 0);
  EXPECT_EQ(std::count(host.begin(), host.end(), 0xAB), c.bytes);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

// Sizes round up to whole bytes: 7 elements of 4 bits are 28 bits, hence 4 bytes. A type without a
// size counts as one byte per element, and flags are ignored. Overflow is refused, unlike in
// orvGetNumElements, which wraps: 2^32 times 2^32 elements, or 2^62 elements of 8 bytes, give -81.
// A zero extent makes a valid buffer of 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BufferSize,
    ::testing::Values(SizeCase{"f32_3x5", ORV_DataType_F32, 2, {3, 5}, 60},
                      SizeCase{"i4_1", ORV_DataType_I4, 1, {1}, 1}, SizeCase{"u4_3", ORV_DataType_U4, 1, {3}, 2},
                      SizeCase{"i4_7", ORV_DataType_I4, 1, {7}, 4}, SizeCase{"i4_9", ORV_DataType_I4, 1, {9}, 5},
                      SizeCase{"undefined_7", ORV_DataType_Undefined, 1, {7}, 7},
                      SizeCase{"type_25_has_no_size", 25, 1, {9}, 9}, SizeCase{"f64_rank0", ORV_DataType_F64, 0, {}, 8},
                      SizeCase{"flags_ignored", ORV_DataType_F16 | 32, 1, {5}, 10},
                      SizeCase{"zero_extent", ORV_DataType_F32, 2, {0, 5}, 0},
                      SizeCase{"rank9", ORV_DataType_U8, 9, {1, 1, 1, 1, 1, 1, 1, 1}, -81},
                      SizeCase{"count_overflow", ORV_DataType_U8, 2, {1ull << 32, 1ull << 32}, -81},
                      SizeCase{"bytes_overflow", ORV_DataType_F64, 1, {1ull << 62}, -81}),
    [](const auto& row) { return std::string(row.param.what); });

// One 4-bit element takes a byte of memory of the plugin's own, which a
// kernel can write.
TEST(Buffers, OneFourBitElementHasAByteOfItsOwn) {
  CpuPlugin& p = plugin();
  orv_buffer_layout layout{};
  layout.data_type = ORV_DataType_I4;
  layout.rank = 1;
  layout.dims[0] = 1;
  int buffer = p.orvCreateBuffer(0, layout, nullptr, 0);
  ASSERT_GT(buffer, 0);
  std::int64_t address = 0;
  size_t size = sizeof address;
  ASSERT_EQ(p.orvGetBufferProperty(buffer, RP_Value, &address, &size), 0);
  ASSERT_NE(address, 0);
  *reinterpret_cast<std::uint8_t*>(address) = 0x7;
  std::uint8_t out[2] = {0, 0xEE};
  ASSERT_EQ(p.orvCopyBuffer(buffer, out, 0), 0);
  EXPECT_EQ(out[0], 0x7);
  EXPECT_EQ(out[1], 0xEE) << "one byte only";
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

// The lowest bit of the settings gives the direction: 1 copies from the host into the buffer,
// while 0, 2 and 6 copy out.
TEST(Buffers, CopiesInAndOut) {
  CpuPlugin& p = plugin();
  std::vector<std::uint8_t> source{1, 2, 3, 4, 5, 6, 7, 8};
  int buffer = p.createBytes(nullptr, 8, 0);
  ASSERT_GT(buffer, 0);
  EXPECT_EQ(p.orvCopyBuffer(buffer, source.data(), 1), 0);
  std::vector<std::uint8_t> out(8);
  for (unsigned settings : {0u, 2u, 6u}) {
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(p.orvCopyBuffer(buffer, out.data(), settings), 0);
    EXPECT_EQ(out, source) << settings;
  }
  EXPECT_EQ(p.orvCopyBuffer(buffer, nullptr, 0), -81);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

// With the wrapped memory as the host side, source and destination are the same address in both
// directions, so the copy has to allow overlap.
TEST(Buffers, CopyIntoTheWrappedMemoryItselfChangesNothing) {
  CpuPlugin& p = plugin();
  std::vector<std::uint8_t> host{1, 2, 3, 4, 5, 6, 7, 8};
  int buffer = p.createBytes(host.data(), 8, 2);
  for (unsigned settings : {0u, 1u}) {
    EXPECT_EQ(p.orvCopyBuffer(buffer, host.data(), settings), 0);
    EXPECT_EQ(host, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  }
  // Overlapping regions are moved, not smeared.
  EXPECT_EQ(p.orvCopyBuffer(buffer, host.data() + 0, 1), 0);
  std::vector<std::uint8_t> wide{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  int shifted = p.createBytes(wide.data() + 2, 8, 2);
  // The buffer covers wide[2] to wide[9] and is filled from wide[0] to wide[7], six bytes of which
  // it shares. The result must be 0 to 7 moved up by two; a plain forward byte copy would repeat
  // 0, 1 instead.
  EXPECT_EQ(p.orvCopyBuffer(shifted, wide.data(), 1), 0);
  EXPECT_EQ(wide, (std::vector<std::uint8_t>{0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11}));
  EXPECT_EQ(p.orvReleaseBuffer(shifted), 0);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

struct FillCase {
  const char* what;
  std::vector<std::uint8_t> pattern;
  size_t buffer_bytes;
  std::vector<std::uint8_t> expected;  // from 0xEE everywhere
};

class BufferFill : public ::testing::TestWithParam<FillCase> {};

// Whole copies of the pattern are written and a shorter tail stays as it was. A pattern of zeros
// is the exception and clears the tail as well.
TEST_P(BufferFill, WritesWholePatternsFromTheStart) {
  CpuPlugin& p = plugin();
  const FillCase& c = GetParam();
  std::vector<std::uint8_t> host(c.buffer_bytes, 0xEE);
  int buffer = p.createBytes(host.data(), host.size(), 2);
  ASSERT_GT(buffer, 0);
  std::vector<std::uint8_t> pattern = c.pattern;
  EXPECT_EQ(p.orvFillBuffer(buffer, pattern.data(), static_cast<unsigned>(pattern.size())), 0);
  EXPECT_EQ(host, c.expected);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
}

// Marks a byte the fill must leave alone; it has to equal the value the test puts into host.
constexpr std::uint8_t E = 0xEE;

// Three bytes fit into 8 twice, so bytes 6 and 7 stay. Eight bytes do not fit into 5 at all, which
// still counts as success with nothing written, yet eight zeros clear all five.
INSTANTIATE_TEST_SUITE_P(Patterns, BufferFill,
                         ::testing::Values(FillCase{"byte", {7}, 5, {7, 7, 7, 7, 7}},
                                           FillCase{"word2_odd_tail", {1, 2}, 5, {1, 2, 1, 2, E}},
                                           FillCase{"word2_on_one_byte", {1, 2}, 1, {E}},
                                           FillCase{"word4_on_10", {1, 2, 3, 4}, 10, {1, 2, 3, 4, 1, 2, 3, 4, E, E}},
                                           FillCase{"zeros8_clears_all", {0, 0, 0, 0, 0, 0, 0, 0}, 5, {0, 0, 0, 0, 0}},
                                           FillCase{"zeros3_clears_all", {0, 0, 0}, 4, {0, 0, 0, 0}},
                                           FillCase{"three_bytes", {1, 2, 3}, 8, {1, 2, 3, 1, 2, 3, E, E}},
                                           FillCase{"eight_bytes_on_5", {1, 2, 3, 4, 5, 6, 7, 8}, 5, {E, E, E, E, E}}),
                         [](const auto& row) { return std::string(row.param.what); });

// A length of 0 is refused like a null pattern. The last call uses a released id and gives the
// same -81, so the status alone does not say which argument was wrong.
TEST(Buffers, FillRefusesAMissingPattern) {
  CpuPlugin& p = plugin();
  std::uint8_t host[4] = {};
  int buffer = p.createBytes(host, 4, 2);
  std::uint8_t pattern = 1;
  EXPECT_EQ(p.orvFillBuffer(buffer, nullptr, 1), -81);
  EXPECT_EQ(p.orvFillBuffer(buffer, &pattern, 0), -81);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
  EXPECT_EQ(p.orvFillBuffer(buffer, &pattern, 1), -81);
}

TEST(Buffers, ConcurrentReleasesOfOneIdFreeItOnce) {
  CpuPlugin& p = plugin();
  for (int round = 0; round < 50; ++round) {
    // Settings 0 gives the buffer memory of its own, so a release that ran twice would free that
    // memory twice too.
    int buffer = p.createBytes(nullptr, 16, 0);
    ASSERT_GT(buffer, 0);
    std::atomic<int> successes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { successes += p.orvReleaseBuffer(buffer) == 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(successes.load(), 1);
    // The id went back once: two creations get two different ids.
    int a = p.createBytes(nullptr, 16, 0), b = p.createBytes(nullptr, 16, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(p.orvReleaseBuffer(a), 0);
    EXPECT_EQ(p.orvReleaseBuffer(b), 0);
  }
}

// The threads share nothing but the plugin and the failure count, so an id given to two threads
// shows as a wrong value or a refused release.
TEST(Buffers, CreationAndReleaseFromSeveralThreads) {
  CpuPlugin& p = plugin();
  constexpr int kThreads = 6, kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<int> live;
      for (int i = 0; i < kRounds; ++i) {
        // Different for each buffer of the whole test: thread 1 in round 5 uses 1 * 300 + 5 = 305.
        // A buffer mixed up with another thread's is caught by its value.
        std::uint32_t value = static_cast<std::uint32_t>(t * kRounds + i);
        int id = p.createBytes(&value, 4, 0);
        if (id <= 0) {
          ++failures;
          continue;
        }
        std::uint32_t out = 0;
        if (p.orvCopyBuffer(id, &out, 0) != 0 || out != value) ++failures;
        live.push_back(id);
        // Releasing the oldest in every third round keeps releases and creations mixed. Of 300
        // buffers 100 go here and 200 in the loop at the end.
        if (i % 3 == 2) {
          if (p.orvReleaseBuffer(live.front()) != 0) ++failures;
          live.erase(live.begin());
        }
      }
      for (int id : live)
        if (p.orvReleaseBuffer(id) != 0) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// One use of a buffer id while another thread releases it and creates a new
// buffer, which gets the same id back. Every use must find the old buffer,
// the new one or none (-81), never a record or memory being freed (ASan and
// TSan see the latter).
struct BufferUse {
  const char* name;
  // Returns the plugin's status, which must be 0 or -81; anything else fails the test. The lambdas
  // in the rows capture nothing, which lets them convert to this pointer type.
  int (*use)(CpuPlugin& p, int buffer, int command, std::vector<std::uint8_t>& host);
};

class BufferUseDuringReuse : public ::testing::TestWithParam<BufferUse> {};

// The churn thread swaps the buffer while the main thread uses its id. It relies on the last
// released id being reused first and on nobody else creating objects meanwhile; otherIds counts
// the rounds where that failed.
TEST_P(BufferUseDuringReuse, FindsABufferOrNone) {
  constexpr std::uint64_t kBytes = 4096;
  constexpr int kRounds = 2000;
  CpuPlugin& p = plugin();
  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_noop_kernels").c_str(), 0);
  int schedule = p.orvCreateSchedule(0, 0);
  int command = p.orvCreateCommand(schedule, p.orvGetKernel(library, "noop"), 0);
  ASSERT_GT(command, 0);
  int buffer = p.createBytes(nullptr, kBytes, 0);
  ASSERT_GT(buffer, 0);

  std::atomic<bool> done{false};
  std::atomic<int> otherIds{0};
  std::atomic<int> found{0};
  std::thread churn([&] {
    // On a busy machine the user may not run at all in kRounds rounds: go on
    // until it has met a buffer at least once.
    for (int round = 0; round < kRounds || (found.load() == 0 && round < 100 * kRounds); ++round) {
      // A failed release skips the creation, because || stops at the first true side; either way
      // the round is counted once.
      if (p.orvReleaseBuffer(buffer) != 0 || p.createBytes(nullptr, kBytes, 0) != buffer) ++otherIds;
    }
    done = true;
  });
  // Must hold kBytes, since CopyIn reads and CopyOut writes the whole length of the buffer.
  std::vector<std::uint8_t> host(kBytes, 7);
  int none = 0, other = 0;
  while (!done) {
    int status = GetParam().use(p, buffer, command, host);
    if (status == 0)
      ++found;
    else
      (status == -81 ? none : other) += 1;
  }
  churn.join();
  EXPECT_EQ(otherIds.load(), 0);
  EXPECT_EQ(other, 0);
  // Without at least one use that met a buffer, the statuses above would prove nothing.
  EXPECT_GT(found.load(), 0);
  EXPECT_EQ(p.orvReleaseBuffer(buffer), 0);
  EXPECT_EQ(p.orvReleaseSchedule(schedule), 0);
  EXPECT_EQ(p.orvReleaseLibrary(library), 0);
}

INSTANTIATE_TEST_SUITE_P(Uses, BufferUseDuringReuse,
                         ::testing::Values(BufferUse{"SetArgument",
                                                     [](CpuPlugin& p, int buffer, int command,
                                                        std::vector<std::uint8_t>&) {
                                                       return p.orvSetCommandArgument(command, 0, buffer, "b", 0);
                                                     }},
                                           BufferUse{
                                               "CopyIn",
                                               [](CpuPlugin& p, int buffer, int, std::vector<std::uint8_t>& host) {
                                                 return p.orvCopyBuffer(buffer, host.data(), 1);
                                               }},
                                           BufferUse{
                                               "CopyOut",
                                               [](CpuPlugin& p, int buffer, int, std::vector<std::uint8_t>& host) {
                                                 return p.orvCopyBuffer(buffer, host.data(), 0);
                                               }},
                                           BufferUse{"Fill",
                                                     [](CpuPlugin& p, int buffer, int, std::vector<std::uint8_t>&) {
                                                       std::uint32_t pattern = 0x01020304;
                                                       return p.orvFillBuffer(buffer, &pattern, sizeof pattern);
                                                     }},
                                           BufferUse{"DataProperty",
                                                     [](CpuPlugin& p, int buffer, int, std::vector<std::uint8_t>&) {
                                                       std::int64_t data = 0;
                                                       size_t size = sizeof data;
                                                       int status =
                                                           p.orvGetBufferProperty(buffer, RP_Value, &data, &size);
                                                       // A success without an address is no valid answer,
                                                       // so it becomes -1 and counts among the other
                                                       // statuses.
                                                       return status == 0 && data == 0 ? -1 : status;
                                                     }}),
                         [](const ::testing::TestParamInfo<BufferUse>& row) { return std::string(row.param.name); });

// -84 means the library could not be opened or is gone, -48 that a valid library has no such
// kernel, and -44 that the id given to orvGetKernel is no library.
TEST(Libraries, OpenFindReleaseAndRefuse) {
  CpuPlugin& p = plugin();
  EXPECT_EQ(p.orvCreateLibrary(0, nullptr, 0, 0), -84);
  EXPECT_EQ(p.orvCreateLibraryFromFile(0, "/nonexistent/libnothing.so", 0), -84);
  EXPECT_EQ(p.orvCreateLibraryFromFile(0, nullptr, 0), -84);

  int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_noop_kernels").c_str(), 0);
  ASSERT_GT(library, 0);
  EXPECT_EQ(p.orvGetLibraryProperty(library, RP_Name, nullptr, nullptr), -64);
  // The library property call answers -64 even for an id that is no library, while the kernel
  // property call checks its id first and gives -48.
  EXPECT_EQ(p.orvGetLibraryProperty(-5, RP_Name, nullptr, nullptr), -64);

  int first = p.orvGetKernel(library, "noop");
  int second = p.orvGetKernel(library, "noop");
  int other = p.orvGetKernel(library, "other_noop");
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_GT(other, 0);
  EXPECT_EQ(p.orvGetKernel(library, "missing_kernel"), -48);
  EXPECT_EQ(p.orvGetKernel(library, nullptr), -48);
  EXPECT_EQ(p.orvGetKernelProperty(first, RP_Name, nullptr, nullptr), -64);

  EXPECT_EQ(p.orvReleaseKernel(second), 0);
  EXPECT_EQ(p.orvReleaseKernel(second), 0) << "a second kernel release changes nothing";
  EXPECT_EQ(p.orvGetKernelProperty(second, RP_Name, nullptr, nullptr), -48);

  EXPECT_EQ(p.orvReleaseLibrary(library), 0);
  EXPECT_EQ(p.orvReleaseLibrary(library), -84);
  EXPECT_EQ(p.orvGetKernel(library, "noop"), -44);
  EXPECT_EQ(p.orvReleaseKernel(first), 0);
  EXPECT_EQ(p.orvReleaseKernel(other), 0);
}

// Load, look up two kernels, release: the library's kernel ids come back
// with it, and the memory with them.
TEST(Libraries, ReleaseGivesBackItsKernelIdsAndKeepsNoMemory) {
  // The warm-up rounds let one-time allocations happen before the memory is measured. The limit is
  // then 16 * 20000 = 320000 bytes, so a loss of 16 bytes in each round is enough to fail.
  constexpr int kWarmup = 200, kRounds = 20000;
  CpuPlugin& p = plugin();
  const std::string path = orv_test::kernelLibrary("orv_noop_kernels");
  auto round = [&] {
    const int library = p.orvCreateLibraryFromFile(0, path.c_str(), 0);
    const int first = p.orvGetKernel(library, "noop");
    const int second = p.orvGetKernel(library, "other_noop");
    // The kernels are not released one by one; the library's release has to take back their ids.
    EXPECT_EQ(p.orvReleaseLibrary(library), 0);
    // A set, since the three ids may come back in a different order from round to round.
    return std::set<int>{library, first, second};
  };
  std::set<int> firstIds;
  for (int i = 0; i < kWarmup; ++i) firstIds = round();
  const long before = orv_test::residentBytes();
  bool sameIds = true;
  // round() stands left of && so that it still runs once sameIds is false; otherwise fewer rounds
  // would be measured.
  for (int i = 0; i < kRounds; ++i) sameIds = round() == firstIds && sameIds;
  const long grown = orv_test::residentBytes() - before;
  EXPECT_TRUE(sameIds) << "the ids of a released library's kernels are handed out again";
#if ORVANE_TEST_PLAIN_ALLOCATOR
  EXPECT_LT(grown, 16L * kRounds) << grown << " bytes over " << kRounds << " rounds";
#else
  (void)grown;
#endif
}

// A kernel of a released library is no kernel any more, until its id is
// handed out again.
TEST(Libraries, AKernelOfAReleasedLibraryIsInvalidKernel) {
  CpuPlugin& p = plugin();
  const int library = p.orvCreateLibraryFromFile(0, orv_test::kernelLibrary("orv_noop_kernels").c_str(), 0);
  const int kernel = p.orvGetKernel(library, "noop");
  // Created while the library still exists: after its release the schedule would take one of the
  // freed ids, and the checks below could meet a schedule instead of a free id.
  const int schedule = p.orvCreateSchedule(0, 0);
  ASSERT_GT(kernel, 0);
  ASSERT_EQ(p.orvReleaseLibrary(library), 0);
  EXPECT_EQ(p.orvGetKernelProperty(kernel, RP_Name, nullptr, nullptr), -48);
  EXPECT_EQ(p.orvCreateCommand(schedule, kernel, 0), -48);
  EXPECT_EQ(p.orvReleaseKernel(kernel), 0) << "an id already given back: nothing to do";
  EXPECT_EQ(p.orvReleaseSchedule(schedule), 0);
}

// Creating a stream gives 0 whatever the settings, and releasing succeeds for numbers that were
// never given out, a negative one included.
TEST(Streams, AreTheNumberZero) {
  CpuPlugin& p = plugin();
  EXPECT_EQ(p.orvCreateStream(0, 0), 0);
  EXPECT_EQ(p.orvCreateStream(0, 7), 0);
  for (int stream : {0, 1, -80, 12345}) EXPECT_EQ(p.orvReleaseStream(stream), 0);
}

}  // namespace
