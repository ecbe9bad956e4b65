// No C++ exception leaves a plugin function, even when memory runs out while
// it writes its log line. Needs logging on (set by ctest).
#include "cpu_plugin.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool fail_allocations = false;

// Allocations of the calling thread fail while it lives.
struct FailingAllocations {
  FailingAllocations() { fail_allocations = true; }
  ~FailingAllocations() { fail_allocations = false; }
};
}  // namespace

// The replacements pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (fail_allocations) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using orv_test::CpuPlugin;

struct Call {
  const char* what;
  int (*call)(CpuPlugin&);
  int failure;
};

class NoThrow : public ::testing::TestWithParam<Call> {};

TEST_P(NoThrow, AFailedLogLineBecomesTheFailureStatus) {
  CpuPlugin& p = CpuPlugin::get();
  ASSERT_NE(p.handle, nullptr) << dlerror();
  size_t size = 0;
  ASSERT_EQ(p.orvGetRuntimeProperty(RP_Size, nullptr, &size), 0);  // builds the runtime
  int result = 0;
  bool threw = false;
  {
    FailingAllocations failing;
    try {
      result = GetParam().call(p);
    } catch (...) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw);
  EXPECT_EQ(result, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    LoggingFirst, NoThrow,
    ::testing::Values(Call{"getKernel", [](CpuPlugin& p) { return p.orvGetKernel(0, "none"); }, ORV_InvalidKernel},
                      Call{"getScheduleProperty",
                           [](CpuPlugin& p) { return p.orvGetScheduleProperty(0, RP_Keys, nullptr, nullptr); },
                           ORV_InvalidSchedule},
                      Call{"finalizeCommand",
                           [](CpuPlugin& p) {
                             return p.orvFinalizeCommand(0, {1, 1, 1}, {1, 1, 1}, 0);
                           },
                           ORV_InvalidCommand}),
    [](const ::testing::TestParamInfo<Call>& row) { return std::string(row.param.what); });

}  // namespace
