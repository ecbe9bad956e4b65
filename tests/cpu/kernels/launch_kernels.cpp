// Kernels that report what the plugin hands them.
#include "orvane/cpu_kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#define ORV_TEST_EXPORT __attribute__((visibility("default")))

// record(counter, records): one {first block, end block, x} triple per call.
ORV_CPU_KERNEL(record) {
  auto* counter = static_cast<std::int32_t*>(orv_p0);
  auto* records = static_cast<std::int32_t*>(orv_p1);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p3);
  std::int32_t slot = __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
  records[3 * slot + 0] = context->first_block;
  records[3 * slot + 1] = context->end_block;
  records[3 * slot + 2] = context->x;
}

// block_sum(in, out, slices): out[b] = sum of in[b * block_x + x] over x, via
// shared memory and log2(block_x) + 2 barrier waits per block; slices[b] =
// the slice used.
ORV_CPU_KERNEL(block_sum) {
  auto* in = static_cast<const float*>(orv_p0);
  auto* out = static_cast<float*>(orv_p1);
  auto* slices = static_cast<std::uintptr_t*>(orv_p2);
  auto* dims = static_cast<const orv_cpu_dims*>(orv_p3);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p4);
  auto* shared = static_cast<float*>(orv_p5);
  void* barrier = orv_p6;
  const std::uint32_t width = dims->block_x;
  const std::int32_t x = context->x;
  for (std::int32_t block = context->first_block; block < context->end_block; ++block) {
    shared[x] = in[static_cast<std::size_t>(block) * width + x];
    orv_cpu_barrier_wait(barrier);
    // Tree reduction over a power-of-two width: five rounds for 32.
    for (std::uint32_t step = width / 2; step > 0; step /= 2) {
      if (static_cast<std::uint32_t>(x) < step) shared[x] += shared[x + step];
      orv_cpu_barrier_wait(barrier);
    }
    if (x == 0) {
      out[block] = shared[0];
      slices[block] = reinterpret_cast<std::uintptr_t>(shared);
    }
    // Nobody writes the slice for the next block before x 0 has read it.
    orv_cpu_barrier_wait(barrier);
  }
}

// positions: keeps the raw 32 positions of the last call, and copies of the
// dims and launch context found at positions orv_test_k and orv_test_k + 1.
extern "C" {
ORV_TEST_EXPORT int orv_test_k = 0;
ORV_TEST_EXPORT void* orv_test_positions[32];
ORV_TEST_EXPORT orv_cpu_dims orv_test_dims;
ORV_TEST_EXPORT orv_cpu_launch_context orv_test_context;
ORV_TEST_EXPORT int orv_test_calls = 0;
}

ORV_CPU_KERNEL(positions) {
  void* p[ORV_CPU_KERNEL_POSITION_COUNT] = ORV_CPU_KERNEL_POSITIONS;
  std::memcpy(orv_test_positions, p, sizeof p);
  int k = orv_test_k;
  if (k < 32) orv_test_dims = *static_cast<const orv_cpu_dims*>(p[k]);
  if (k + 1 < 32) orv_test_context = *static_cast<const orv_cpu_launch_context*>(p[k + 1]);
  ++orv_test_calls;
}

// nap(milliseconds as float): sleeps once per call.
ORV_CPU_KERNEL(nap) {
  float ms = *static_cast<const float*>(orv_p0);
  std::this_thread::sleep_for(std::chrono::duration<float, std::milli>(ms));
}

// exit_with(status): every call ends the process with std::exit(status).
ORV_CPU_KERNEL(exit_with) { std::exit(*static_cast<const std::int32_t*>(orv_p0)); }

// fail: every call throws.
ORV_CPU_KERNEL(fail) { throw std::runtime_error("kernel failure"); }

// count(counter): one increment per call.
ORV_CPU_KERNEL(count) { __atomic_fetch_add(static_cast<std::int32_t*>(orv_p0), 1, __ATOMIC_RELAXED); }

// count_blocks(counter): adds the blocks of its run, once per call.
ORV_CPU_KERNEL(count_blocks) {
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p2);
  __atomic_fetch_add(static_cast<std::int32_t*>(orv_p0), context->end_block - context->first_block, __ATOMIC_RELAXED);
}

// slow_write(ms, flags, scratch): flags[0] = 1 on entry; sleeps; writes the
// first byte of scratch; flags[1] = 1 when done.
ORV_CPU_KERNEL(slow_write) {
  auto* flags = static_cast<std::int32_t*>(orv_p1);
  __atomic_store_n(&flags[0], 1, __ATOMIC_RELEASE);
  float ms = *static_cast<const float*>(orv_p0);
  std::this_thread::sleep_for(std::chrono::duration<float, std::milli>(ms));
  *static_cast<unsigned char*>(orv_p2) = 1;
  __atomic_store_n(&flags[1], 1, __ATOMIC_RELEASE);
}

// fail_between_waits(counter, {every, round}): each call waits three times at
// the barrier; a call with (x + 1) % every == 0 throws after `round` waits
// instead. Calls that do not throw add one to the counter at the end.
ORV_CPU_KERNEL(fail_between_waits) {
  auto* counter = static_cast<std::int32_t*>(orv_p0);
  auto* params = static_cast<const std::int32_t*>(orv_p1);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p3);
  const bool fails = (context->x + 1) % params[0] == 0;
  for (std::int32_t round = 0; round <= 3; ++round) {
    if (fails && round == params[1]) throw std::runtime_error("kernel failure");
    if (round < 3) orv_cpu_barrier_wait(orv_p5);
  }
  __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

// deep_stack: writes 256 KiB of its own stack, from the frame downwards, so
// it meets whatever lies below its stack page by page.
ORV_CPU_KERNEL(deep_stack) {
  volatile unsigned char frame[256 * 1024];
  for (std::size_t i = sizeof frame; i-- > 0;) frame[i] = static_cast<unsigned char>(i);
}

// check_geometry(faults): faults[0] counts calls that see block.x above
// 1024, an x index outside block.x or a run of blocks outside the grid;
// faults[1] counts every call.
ORV_CPU_KERNEL(check_geometry) {
  auto* faults = static_cast<std::int32_t*>(orv_p0);
  auto* dims = static_cast<const orv_cpu_dims*>(orv_p1);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p2);
  const std::int64_t blocks = std::int64_t{dims->grid_x} * dims->grid_y * dims->grid_z;
  const bool wrong = dims->block_x > 1024 || context->x < 0 ||
                     static_cast<std::uint32_t>(context->x) >= dims->block_x || context->first_block < 0 ||
                     context->end_block > blocks;
  if (wrong) __atomic_fetch_add(&faults[0], 1, __ATOMIC_RELAXED);
  __atomic_fetch_add(&faults[1], 1, __ATOMIC_RELAXED);
}

// run_schedule(request, results): each call of x index 0 runs the schedule
// request names through the entry point it carries, once per block of its
// run, and stores the status in results[block].
struct orv_test_run_request {
  int (*run)(int schedule, int stream, unsigned settings);
  int schedule;
};

ORV_CPU_KERNEL(run_schedule) {
  auto* request = static_cast<const orv_test_run_request*>(orv_p0);
  auto* results = static_cast<std::int32_t*>(orv_p1);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p3);
  if (context->x != 0) return;
  for (std::int32_t block = context->first_block; block < context->end_block; ++block)
    results[block] = request->run(request->schedule, 0, 0);
}

// call_release(request, results, buffer): like run_schedule, but gives the
// id the request names to the release function it carries; the buffer
// argument is only there to be held by the launch.
struct orv_test_release_request {
  int (*release)(int id);
  int id;
};

ORV_CPU_KERNEL(call_release) {
  auto* request = static_cast<const orv_test_release_request*>(orv_p0);
  auto* results = static_cast<std::int32_t*>(orv_p1);
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p4);
  if (context->x != 0) return;
  for (std::int32_t block = context->first_block; block < context->end_block; ++block)
    results[block] = request->release(request->id);
}

// count_mappings(out): the first fiber of block 0 writes how many memory
// mappings the process has while the launch runs (every task has taken its
// fiber stacks by the time its first fiber runs).
ORV_CPU_KERNEL(count_mappings) {
  auto* context = static_cast<const orv_cpu_launch_context*>(orv_p2);
  if (context->x != 0 || context->first_block != 0) return;
  const int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  std::int32_t lines = 0;
  char chunk[4096];
  for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;)
    for (ssize_t i = 0; i < got; ++i) lines += chunk[i] == '\n';
  close(file);
  *static_cast<std::int32_t*>(orv_p0) = lines;
}
