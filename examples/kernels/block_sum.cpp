// partial[block] = the sum of the block's chunk of in[0 .. n-1]. Each of the
// block's block.x calls adds a contiguous share of the chunk, then the calls
// combine their shares in a tree in shared memory, meeting at the barrier
// between rounds. block.x must be a power of two; shared memory holds
// 2 * block.x floats.
#include <cstdint>

#include "orvane/cpu_kernel.h"

ORV_CPU_KERNEL(block_sum) {
  void* args[32] = ORV_CPU_KERNEL_POSITIONS;
  const float* in = static_cast<const float*>(args[0]);
  float* partial = static_cast<float*>(args[1]);
  const int64_t n = *static_cast<const int64_t*>(args[2]);
  const auto* dims = static_cast<const orv_cpu_dims*>(args[3]);
  const auto* context = static_cast<const orv_cpu_launch_context*>(args[4]);
  float* shared = static_cast<float*>(args[5]);
  void* barrier = args[6];

  const int64_t width = dims->block_x;
  const int64_t x = context->x;
  const int64_t blocks = int64_t{dims->grid_x} * dims->grid_y * dims->grid_z;
  const int64_t chunk = (n + blocks - 1) / blocks;
  for (int64_t block = context->first_block; block < context->end_block; ++block) {
    // Blocks alternate between the two halves: a call that runs ahead into
    // the next block must not overwrite what call 0 still reads.
    float* sums = shared + (block & 1) * width;
    // Each call adds one contiguous share of the block's chunk.
    const int64_t share = (chunk + width - 1) / width;
    const int64_t begin = block * chunk + x * share;
    const int64_t chunk_end = block * chunk + chunk < n ? block * chunk + chunk : n;
    const int64_t end = begin + share < chunk_end ? begin + share : chunk_end;
    float sum = 0.0f;
    for (int64_t i = begin; i < end; ++i) sum += in[i];
    sums[x] = sum;
    orv_cpu_barrier_wait(barrier);
    for (int64_t step = width / 2; step > 0; step /= 2) {
      if (x < step) sums[x] += sums[x + step];
      orv_cpu_barrier_wait(barrier);
    }
    if (x == 0) partial[block] = sums[0];
  }
}
