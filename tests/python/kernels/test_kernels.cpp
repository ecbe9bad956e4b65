// Kernels for the Python tests, in the CPU runtime's calling convention: 32
// pointer arguments, the k set arguments first, then the dims record and the
// fiber's launch context.

#include <cstdint>
#include <cstring>

namespace {

struct Dims {
  uint32_t grid_x, grid_y, grid_z;
  uint32_t block_x, block_y, block_z;
};

struct LaunchContext {
  int32_t first_block, end_block, x, reserved0, reserved1;
};

template <int K>
struct Args {
  void** p;
  const Dims& dims() const { return *static_cast<const Dims*>(p[K]); }
  const LaunchContext& ctx() const { return *static_cast<const LaunchContext*>(p[K + 1]); }
};

// Calls f(i) for every global index this fiber owns.
template <int K, typename F>
void forEachIndex(void** p, F f) {
  Args<K> a{p};
  const Dims& d = a.dims();
  const LaunchContext& c = a.ctx();
  for (int32_t block = c.first_block; block < c.end_block; ++block) f(static_cast<int64_t>(block) * d.block_x + c.x);
}

}  // namespace

#define KERNEL_PARAMS                                                                                               \
  void *a0, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7, void *a8, void *a9, void *a10,    \
      void *a11, void *a12, void *a13, void *a14, void *a15, void *a16, void *a17, void *a18, void *a19, void *a20, \
      void *a21, void *a22, void *a23, void *a24, void *a25, void *a26, void *a27, void *a28, void *a29, void *a30, \
      void *a31
#define KERNEL_ARRAY                                                                             \
  void* p[32] = {a0,  a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13, a14, a15, \
                 a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31}

extern "C" {

// out[i] = a[i] + b[i] for i < *n (float32 buffers, int32 n).
__attribute__((visibility("default"))) void vec_add(KERNEL_PARAMS) {
  KERNEL_ARRAY;
  auto* a = static_cast<const float*>(p[0]);
  auto* b = static_cast<const float*>(p[1]);
  auto* out = static_cast<float*>(p[2]);
  int32_t n = *static_cast<const int32_t*>(p[3]);
  forEachIndex<4>(p, [&](int64_t i) {
    if (i < n) out[i] = a[i] + b[i];
  });
}

// buf[i] *= *factor for i < *n.
__attribute__((visibility("default"))) void scale(KERNEL_PARAMS) {
  KERNEL_ARRAY;
  auto* buf = static_cast<float*>(p[0]);
  float factor = *static_cast<const float*>(p[1]);
  int32_t n = *static_cast<const int32_t*>(p[2]);
  forEachIndex<3>(p, [&](int64_t i) {
    if (i < n) buf[i] *= factor;
  });
}

// Copies the int32, float32 and bool scalars it gets into out's first 9 bytes.
__attribute__((visibility("default"))) void store_scalars(KERNEL_PARAMS) {
  KERNEL_ARRAY;
  auto* out = static_cast<unsigned char*>(p[0]);
  forEachIndex<4>(p, [&](int64_t i) {
    if (i != 0) return;
    std::memcpy(out, p[1], 4);
    std::memcpy(out + 4, p[2], 4);
    std::memcpy(out + 8, p[3], 1);
  });
}

// Copies the 8 bytes its scalar argument points to into out, for reading
// back a scalar of any width.
__attribute__((visibility("default"))) void probe_scalar(KERNEL_PARAMS) {
  KERNEL_ARRAY;
  forEachIndex<2>(p, [&](int64_t i) {
    if (i == 0) std::memcpy(p[0], p[1], 8);
  });
}

// Counts one per (block, x) and records the dims record in out[1..6].
__attribute__((visibility("default"))) void geometry(KERNEL_PARAMS) {
  KERNEL_ARRAY;
  auto* out = static_cast<uint32_t*>(p[0]);
  Args<1> a{p};
  const Dims& d = a.dims();
  forEachIndex<1>(p, [&](int64_t i) {
    __atomic_fetch_add(&out[0], 1u, __ATOMIC_RELAXED);
    if (i == 0) std::memcpy(out + 1, &d, sizeof(Dims));
  });
}

}  // extern "C"
