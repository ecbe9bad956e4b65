// A kernel in C++ against the kernel header that waits on the block barrier,
// built with -Wall -Wextra -Werror.
// reverse_blocks(in, out): each block of block_x values reversed, through the
// task's shared memory.
#include "orvane/cpu_kernel.h"

#include <cstdint>

ORV_CPU_KERNEL(reverse_blocks) {
  const auto* in = static_cast<const std::int32_t*>(orv_p0);
  auto* out = static_cast<std::int32_t*>(orv_p1);
  const auto* dims = static_cast<const orv_cpu_dims*>(orv_p2);
  const auto* context = static_cast<const orv_cpu_launch_context*>(orv_p3);
  auto* shared = static_cast<std::int32_t*>(orv_p4);
  const std::uint32_t width = dims->block_x;
  const auto x = static_cast<std::uint32_t>(context->x);
  for (std::int32_t block = context->first_block; block < context->end_block; ++block) {
    const std::int64_t base = static_cast<std::int64_t>(block) * width;
    shared[x] = in[base + x];
    orv_cpu_barrier_wait(orv_p5);
    out[base + x] = shared[width - 1 - x];
    // Nobody refills the slice for the next block before every call has read it.
    orv_cpu_barrier_wait(orv_p5);
  }
}
