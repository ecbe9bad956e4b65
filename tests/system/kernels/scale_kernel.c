/* A kernel library for the CPU plugin: data[i] *= *factor over the whole
   grid, one element per thread. Arguments: the buffer, the factor; then the
   dims record and this call's launch context. */

#include <stdint.h>

#include "orvane/cpu_kernel.h"

ORV_CPU_KERNEL(scale) {
  float* values = (float*)orv_p0;
  const float f = *(const float*)orv_p1;
  const uint32_t* d = (const uint32_t*)orv_p2;
  const int32_t* c = (const int32_t*)orv_p3;
  for (int32_t block = c[0]; block < c[1]; ++block) values[(uint32_t)block * d[3] + (uint32_t)c[2]] *= f;
}
