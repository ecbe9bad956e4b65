/* A kernel library for the CPU plugin: pause(ms) sleeps *ms milliseconds in
   every call, so a run lasts at least that long. */

#define _POSIX_C_SOURCE 199309L
#include <time.h>

#include "orvane/cpu_kernel.h"

ORV_CPU_KERNEL(pause_ms) {
  const int wait = *(const int*)orv_p0;
  struct timespec span = {wait / 1000, (long)(wait % 1000) * 1000000L};
  while (nanosleep(&span, &span) != 0) {
  }
}
