#pragma once
// The process's resident memory, for checks that a long loop keeps none.

#include <unistd.h>

#include <fstream>

namespace orvane_test {

// Resident set size of the process, from /proc/self/statm.
inline long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace orvane_test
