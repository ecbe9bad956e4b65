// getSystem() when memory runs out: the n-th allocation of the whole build
// fails, for every n in turn, each in a child process of its own. No
// exception may leave getSystem and no child may die. Only allocations that
// the system's code (host library, plugin) asks for itself are counted:
// the C++ library makes some of its own in functions that may not throw
// (stepping a directory iterator), where any failure ends the process.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orvane/system.h"
#include "scripted_control.h"

namespace {

// The allocation that fails: -1 for none, else how many succeed before it.
std::atomic<long> allocationsLeft{-1};
std::atomic<bool> failedOne{false};

// Whether the allocation was asked for from inside the C++ library.
bool fromTheCxxLibrary(const void* caller) {
  Dl_info where{};
  return dladdr(caller, &where) != 0 && where.dli_fname != nullptr &&
         std::strstr(where.dli_fname, "libstdc++") != nullptr;
}

// Fails the counted allocation; `caller` is the allocating code's address.
void* allocate(std::size_t size, const void* caller) {
  if (allocationsLeft.load(std::memory_order_relaxed) >= 0 && !fromTheCxxLibrary(caller) &&
      allocationsLeft.fetch_sub(1) == 0) {
    failedOne = true;
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size != 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocate(size, __builtin_return_address(0)); }

// These operators are the pair of the ones above, which take from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

TEST(SystemOutOfMemory, NoExceptionLeavesGetSystemWhicheverAllocationFails) {
  // Three devices and a name, so that building them allocates too.
  ScriptedPlugin plugin(ORVANE_TEST_SCRIPTED_PLUGIN);
  plugin.setInt(RF_orvGetRuntimeProperty, RP_Size, 3);
  plugin.setString(RF_orvGetRuntimeProperty, RP_Name, "scripted");
  plugin.setString(RF_orvGetDeviceProperty, RP_Architecture, "x1");
  constexpr long kMostAllocations = 100000;
  long failing = 0;
  for (; failing < kMostAllocations; ++failing) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      allocationsLeft = failing;
      const orvane::System system = orvane::getSystem();
      const bool failed = failedOne;
      allocationsLeft = -1;
      // 3: the build needed fewer allocations, so every one has been tried.
      std::_Exit(failed ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "allocation " << failing << " failing killed the child";
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)
        << "allocation " << failing << " failing: exit " << WEXITSTATUS(status);
    if (WEXITSTATUS(status) == 3) break;
  }
  EXPECT_LT(failing, kMostAllocations);
  EXPECT_GT(failing, 10) << "the build allocates";

  // Without a failure the System stands, with the plugin's three devices.
  const orvane::System system = orvane::getSystem();
  ASSERT_EQ(system.getRuntimes().size(), 1u);
  EXPECT_EQ(system.getRuntime("scripted").getDevices().size(), 3u);
}

}  // namespace
