// The CPU plugin found by discovery: one runtime "cpu" with one device, and
// buffers that wrap or copy host memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_system.h"

using orvane::Buffer;
using orvane::Device;
using orvane::Layout;
using orvane::Runtime;

namespace {

using CpuDiscoveryTest = CpuSystemTest;

// The name "cpu" and position 0 must lead to the same runtime. A device without information is
// accepted and stays usable, at the price of one warning; comparing the whole list also catches
// the warning being logged twice.
TEST_F(CpuDiscoveryTest, OneRuntimeCpuWithOneDeviceAndNoDeviceInformation) {
  ASSERT_EQ(system->getRuntimes().size(), 1u);
  const Runtime cpu = system->getRuntime("cpu");
  ASSERT_TRUE(cpu);
  EXPECT_FALSE(cpu != system->getRuntime(0));
  ASSERT_EQ(cpu.getDevices().size(), 1u);
  const Device device = cpu.getDevice(0);
  EXPECT_FALSE(device.getInfo());
  EXPECT_EQ(log->matching("device tag properties not found"),
            std::vector<std::string>{"warn | device     | device tag properties not found"});
}

TEST_F(CpuDiscoveryTest, BufferWrapsHostMemoryWhenPlacementIsChosen) {
  Device device = system->getRuntime("cpu").getDevice(0);
  unsigned long long dims[] = {4};
  float host[4] = {1, 2, 3, 4};
  // Settings 2 makes the buffer use the caller's array, so the array has to outlive it. That is
  // why the buffer is released before host leaves scope.
  Buffer wrapped = device.createBuffer(Layout(dims, 1, ORV_DataType_F32), host, 2);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped.getDataPtr(), static_cast<void*>(host));
  // Four floats of 4 bytes give 16, and the handle's own size and the RP_Size property must agree.
  EXPECT_EQ(wrapped.getSizeBytes(), 16u);
  EXPECT_EQ(wrapped.getProp<int64_t>(RP_Size), 16);
  wrapped.release();
}

TEST_F(CpuDiscoveryTest, BufferCopiesHostMemoryAndCopiesInAndOut) {
  Device device = system->getRuntime("cpu").getDevice(0);
  unsigned long long dims[] = {2, 2};
  int host[4] = {5, 6, 7, 8};
  // With settings 0 the plugin takes its own storage, so the data pointer differs from host.
  Buffer copied = device.createBuffer(Layout(dims, 2, ORV_DataType_I32), host, 0);
  ASSERT_TRUE(copied);
  ASSERT_NE(copied.getDataPtr(), nullptr);
  EXPECT_NE(copied.getDataPtr(), static_cast<void*>(host));
  // Changed after creation: had the buffer still shared this memory, the first value read back
  // would be 0 and not 5.
  host[0] = 0;
  int out[4] = {};
  // The second argument is the direction: 0 copies from the buffer into the given memory, and 1
  // copies from that memory into the buffer. No size is passed, so the array has to match the
  // buffer's 16 bytes.
  ASSERT_EQ(copied.copy(out, 0), ORV_Success);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{5, 6, 7, 8}));
  int in[4] = {9, 10, 11, 12};
  ASSERT_EQ(copied.copy(in, 1), ORV_Success);
  ASSERT_EQ(copied.copy(out, 0), ORV_Success);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{9, 10, 11, 12}));
  copied.release();
}

}  // namespace

namespace {

// The whole road of a launch: buffer and scalar arguments, geometry, run,
// copy back. The factor is read through the command's own slot at run time.
TEST_F(CpuDiscoveryTest, ScheduleRunsAKernelOverABufferAndAScalar) {
  Device device = system->getRuntime("cpu").getDevice(0);
  orvane::Library library = device.createLibrary(std::string(ORVANE_TEST_SCALE_KERNEL), 0);
  ASSERT_TRUE(library);
  orvane::Kernel kernel = library.getKernel("scale");
  ASSERT_TRUE(kernel);

  // 24 values match the geometry below, 6 blocks of width 4. The values are small whole numbers,
  // so doubling and halving them is exact in float.
  std::vector<float> values(24);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  unsigned long long dims[] = {values.size()};
  Buffer buffer = device.createBuffer(Layout(dims, 1, ORV_DataType_F32), values.data(), 0);
  orvane::Schedule schedule = device.createSchedule(0);
  orvane::Command command = schedule.createCommand(kernel, 0);
  ASSERT_TRUE(command);
  ASSERT_EQ(command.setArgument<Buffer>(0, buffer, "data", 0), ORV_Success);
  float factor = 2.0f;
  ASSERT_EQ(command.setArgument<float>(1, factor, "factor", ORV_DataType_F32), ORV_Success);
  factor = 100.0f;  // the command keeps its own copy
  // Finalized once for both runs. The later change of the scalar needs no second finalize, because
  // the kernel reads the slot when it runs.
  ASSERT_EQ(command.finalize({6, 1, 1}, {4, 1, 1}, 0), ORV_Success);
  ASSERT_EQ(schedule.run(orvane::Stream(), 0), ORV_Success);

  std::vector<float> out(values.size());
  ASSERT_EQ(buffer.copy(out.data(), 0), ORV_Success);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 2.0f * static_cast<float>(i)) << i;

  // Setting the scalar again is seen by the next run.
  ASSERT_EQ(command.setArgument<float>(1, 0.5f, "factor", ORV_DataType_F32), ORV_Success);
  ASSERT_EQ(schedule.run(orvane::Stream(), 0), ORV_Success);
  ASSERT_EQ(buffer.copy(out.data(), 0), ORV_Success);
  // The second run works on the result of the first: value 5 became 10 and is now 10 * 0.5 = 5
  // again. Had the old factor been used, it would be 20.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(i)) << i;

  // Plugin objects live until they are released.
  schedule.release();
  buffer.release();
  library.release();
}

}  // namespace
