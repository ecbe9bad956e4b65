// c[i] = a[i] + b[i] for i below n. The grid's blocks split the range into
// equal chunks; each call handles the blocks of its run.
#include <cstdint>

#include "orvane/cpu_kernel.h"

ORV_CPU_KERNEL(vector_add) {
  void* args[32] = ORV_CPU_KERNEL_POSITIONS;
  const float* a = static_cast<const float*>(args[0]);
  const float* b = static_cast<const float*>(args[1]);
  float* c = static_cast<float*>(args[2]);
  const int64_t n = *static_cast<const int*>(args[3]);
  const auto* dims = static_cast<const orv_cpu_dims*>(args[4]);
  const auto* context = static_cast<const orv_cpu_launch_context*>(args[5]);

  const int64_t blocks = int64_t{dims->grid_x} * dims->grid_y * dims->grid_z;
  const int64_t chunk = (n + blocks - 1) / blocks;
  for (int64_t block = context->first_block; block < context->end_block; ++block) {
    const int64_t end = block * chunk + chunk < n ? block * chunk + chunk : n;
    for (int64_t i = block * chunk; i < end; ++i) c[i] = a[i] + b[i];
  }
}
