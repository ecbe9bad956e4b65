#pragma once
// The process's resident memory, for checks that a long loop keeps none.
//
// The sanitizers' allocators hold freed memory back (ASan's quarantine) and
// add shadow memory, so resident memory grows under them anyway: bounds are
// checked only where ORVANE_TEST_PLAIN_ALLOCATOR is 1. GCC names the
// sanitizers with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang (before
// 16) only through __has_feature.

#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_TEST_PLAIN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_TEST_PLAIN_ALLOCATOR 0
#endif
#endif
#ifndef ORVANE_TEST_PLAIN_ALLOCATOR
#define ORVANE_TEST_PLAIN_ALLOCATOR 1
#endif

namespace orvane_test {

// Resident set size of the process, from /proc/self/statm.
inline long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace orvane_test
