// c = a * b for n x n row-major matrices, n a multiple of the tile width.
// Each block computes one tile of c, block (x, y) of a grid of n / tile by
// n / tile blocks; block.x = tile calls, call x computing row x of the tile.
// The calls stage one tile of a and one of b in shared memory (2 * tile * tile
// floats), wait until all rows are in, multiply, and wait again before the
// next pair overwrites them.
#include <cstdint>

#include "orvane/cpu_kernel.h"

ORV_CPU_KERNEL(matmul) {
  void* args[32] = ORV_CPU_KERNEL_POSITIONS;
  const float* a = static_cast<const float*>(args[0]);
  const float* b = static_cast<const float*>(args[1]);
  float* c = static_cast<float*>(args[2]);
  const int64_t n = *static_cast<const int*>(args[3]);
  const auto* dims = static_cast<const orv_cpu_dims*>(args[4]);
  const auto* context = static_cast<const orv_cpu_launch_context*>(args[5]);
  float* tile_a = static_cast<float*>(args[6]);
  void* barrier = args[7];

  const int64_t tile = dims->block_x;
  float* tile_b = tile_a + tile * tile;
  const int64_t x = context->x;
  float row[256];  // this call's row of the c tile; the tile is at most 256 wide
  for (int64_t block = context->first_block; block < context->end_block; ++block) {
    const int64_t top = block / dims->grid_x * tile;
    const int64_t left = block % dims->grid_x * tile;
    for (int64_t j = 0; j < tile; ++j) row[j] = 0.0f;
    for (int64_t k0 = 0; k0 < n; k0 += tile) {
      for (int64_t j = 0; j < tile; ++j) {
        tile_a[x * tile + j] = a[(top + x) * n + k0 + j];
        tile_b[x * tile + j] = b[(k0 + x) * n + left + j];
      }
      orv_cpu_barrier_wait(barrier);
      for (int64_t k = 0; k < tile; ++k) {
        const float scale = tile_a[x * tile + k];
        for (int64_t j = 0; j < tile; ++j) row[j] += scale * tile_b[k * tile + j];
      }
      orv_cpu_barrier_wait(barrier);
    }
    for (int64_t j = 0; j < tile; ++j) c[(top + x) * n + left + j] = row[j];
  }
}
