// Kernels the benchmarks launch through the CPU plugin.
#include "orvane/cpu_kernel.h"

#include <cstddef>
#include <cstdint>

// empty: does nothing.
ORV_CPU_KERNEL(empty) {}

// triad(a, b, c, s, n): a = b + s * c, each block one contiguous chunk of
// the n elements.
ORV_CPU_KERNEL(triad) {
  float* __restrict a = static_cast<float*>(orv_p0);
  const float* __restrict b = static_cast<const float*>(orv_p1);
  const float* __restrict c = static_cast<const float*>(orv_p2);
  const float s = *static_cast<const float*>(orv_p3);
  const std::int64_t n = *static_cast<const std::int64_t*>(orv_p4);
  auto* dims = static_cast<const orv_cpu_dims*>(orv_p5);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p6);
  const std::int64_t blocks = std::int64_t{dims->grid_x} * dims->grid_y * dims->grid_z;
  const std::int64_t chunk = (n + blocks - 1) / blocks;
  std::int64_t begin = context->first_block * chunk;
  std::int64_t end = std::int64_t{context->end_block} * chunk;
  if (end > n) end = n;
  for (std::int64_t i = begin; i < end; ++i) a[i] = b[i] + s * c[i];
}

// block_reduce(in, out): out[block] = sum of the block's 64 values, a tree
// reduction in shared memory with 6 barrier waits per block. Halves of the
// shared memory alternate between blocks so a fiber running ahead into the
// next block never overwrites what x 0 still reads.
ORV_CPU_KERNEL(block_reduce) {
  auto* in = static_cast<const float*>(orv_p0);
  auto* out = static_cast<float*>(orv_p1);
  auto* dims = static_cast<const orv_cpu_dims*>(orv_p2);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p3);
  auto* shared = static_cast<float*>(orv_p4);
  void* barrier = orv_p5;
  const std::uint32_t width = dims->block_x;
  const std::uint32_t x = static_cast<std::uint32_t>(context->x);
  for (std::int32_t block = context->first_block; block < context->end_block; ++block) {
    float* half = shared + (block & 1) * width;
    half[x] = in[static_cast<std::size_t>(block) * width + x];
    orv_cpu_barrier_wait(barrier);
    for (std::uint32_t step = width / 2; step > 1; step /= 2) {
      if (x < step) half[x] += half[x + step];
      orv_cpu_barrier_wait(barrier);
    }
    if (x == 0) out[block] = half[0] + half[1];
  }
}

// two_waits: every fiber meets the others at the barrier twice per block,
// with nothing else to do: the cost of the fibers and their switches alone.
ORV_CPU_KERNEL(two_waits) {
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p1);
  void* barrier = orv_p3;
  for (std::int32_t block = context->first_block; block < context->end_block; ++block) {
    orv_cpu_barrier_wait(barrier);
    orv_cpu_barrier_wait(barrier);
  }
}
