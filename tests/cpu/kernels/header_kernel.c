/* A kernel in C against the kernel header, built with -Wall -Wextra -Werror.
   add_one(data): data[block * block_x + x] += 1 for every block of the run. */
#include "orvane/cpu_kernel.h"

ORV_CPU_KERNEL(add_one) {
  int32_t* data = (int32_t*)orv_p0;
  const orv_cpu_dims* dims = (const orv_cpu_dims*)orv_p1;
  const orv_cpu_launch_context* context = (const orv_cpu_launch_context*)orv_p2;
  for (int32_t block = context->first_block; block < context->end_block; ++block)
    data[(int64_t)block * dims->block_x + context->x] += 1;
}
