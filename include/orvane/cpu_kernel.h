#pragma once
// For authors of kernels that the CPU runtime plugin runs.
//
// A kernel library is an ordinary shared library; each kernel is an exported
// C function taking ORV_CPU_KERNEL_POSITION_COUNT (32) pointers
// (ORV_CPU_KERNEL_PARAMS) and returning nothing. With k arguments set on the
// command (at most 31) a call receives, by position:
//   0 .. k-1  each argument: a buffer's data, or a pointer to a scalar's value
//   k         const orv_cpu_dims*            the launch geometry
//   k + 1     const orv_cpu_launch_context*  this call's blocks and x index
//   k + 2     void*                          the task's shared memory (null without)
//   k + 3     void*                          the task's block barrier
// Positions from 32 on are not passed (with 29 arguments there is no barrier,
// with 31 only the dims). Later positions carry no defined value.
//
// The plugin runs `block.x` calls per task, one per x index, as fibers on one
// worker thread. Each call loops itself over the blocks first_block to
// end_block - 1 of its context (possibly none), and over block y and z. The
// shared memory is the same for every block of the run and is not cleared.
// Calls of one task meet at the barrier; every call of the task must wait
// the same number of times, or the task never ends. An exception leaving a
// call fails the launch (the run returns ORV_InvalidCommand once every task
// has ended); the other calls of its task still pass the barrier as often as
// they wait.

#include <stdint.h>

// Pointer positions of every kernel call; the lists below spell out each one.
#define ORV_CPU_KERNEL_POSITION_COUNT 32

#ifdef __cplusplus
extern "C" {
#endif

// The command's grid (in blocks) and block (in threads).
typedef struct orv_cpu_dims {
  uint32_t grid_x;
  uint32_t grid_y;
  uint32_t grid_z;
  uint32_t block_x;  // number of calls per task: one per x index
  uint32_t block_y;  // not split into calls: kernel code loops over it
  uint32_t block_z;  // not split into calls: kernel code loops over it
} orv_cpu_dims;

// One per call. Blocks are numbered 0 to grid_x * grid_y * grid_z - 1; how a
// number maps to grid coordinates is the kernel's choice.
typedef struct orv_cpu_launch_context {
  int32_t first_block;  // first block of this task's run
  int32_t end_block;    // one past the last; the run is empty when <= first_block
  int32_t x;            // this call's x index, 0 to block_x - 1
  int32_t reserved0;    // always 0
  int32_t reserved1;    // always 0
} orv_cpu_launch_context;

#ifdef __cplusplus
}
#endif

// Every position is marked unused, so a kernel that reads only some of them
// builds cleanly with -Wall -Wextra.
#define ORV_CPU_KERNEL_PARAM(n) __attribute__((unused)) void* orv_p##n
#define ORV_CPU_KERNEL_PARAMS                                                                                 \
  ORV_CPU_KERNEL_PARAM(0), ORV_CPU_KERNEL_PARAM(1), ORV_CPU_KERNEL_PARAM(2), ORV_CPU_KERNEL_PARAM(3),         \
      ORV_CPU_KERNEL_PARAM(4), ORV_CPU_KERNEL_PARAM(5), ORV_CPU_KERNEL_PARAM(6), ORV_CPU_KERNEL_PARAM(7),     \
      ORV_CPU_KERNEL_PARAM(8), ORV_CPU_KERNEL_PARAM(9), ORV_CPU_KERNEL_PARAM(10), ORV_CPU_KERNEL_PARAM(11),   \
      ORV_CPU_KERNEL_PARAM(12), ORV_CPU_KERNEL_PARAM(13), ORV_CPU_KERNEL_PARAM(14), ORV_CPU_KERNEL_PARAM(15), \
      ORV_CPU_KERNEL_PARAM(16), ORV_CPU_KERNEL_PARAM(17), ORV_CPU_KERNEL_PARAM(18), ORV_CPU_KERNEL_PARAM(19), \
      ORV_CPU_KERNEL_PARAM(20), ORV_CPU_KERNEL_PARAM(21), ORV_CPU_KERNEL_PARAM(22), ORV_CPU_KERNEL_PARAM(23), \
      ORV_CPU_KERNEL_PARAM(24), ORV_CPU_KERNEL_PARAM(25), ORV_CPU_KERNEL_PARAM(26), ORV_CPU_KERNEL_PARAM(27), \
      ORV_CPU_KERNEL_PARAM(28), ORV_CPU_KERNEL_PARAM(29), ORV_CPU_KERNEL_PARAM(30), ORV_CPU_KERNEL_PARAM(31)

// Initialiser of a `void* name[32]` holding the positions, for indexing by k.
#define ORV_CPU_KERNEL_POSITIONS                                                                                    \
  {                                                                                                                 \
    orv_p0, orv_p1, orv_p2, orv_p3, orv_p4, orv_p5, orv_p6, orv_p7, orv_p8, orv_p9, orv_p10, orv_p11, orv_p12,      \
        orv_p13, orv_p14, orv_p15, orv_p16, orv_p17, orv_p18, orv_p19, orv_p20, orv_p21, orv_p22, orv_p23, orv_p24, \
        orv_p25, orv_p26, orv_p27, orv_p28, orv_p29, orv_p30, orv_p31                                               \
  }

// Declares an exported kernel entry point.
#ifdef __cplusplus
#define ORV_CPU_KERNEL(name) extern "C" __attribute__((visibility("default"))) void name(ORV_CPU_KERNEL_PARAMS)
#else
#define ORV_CPU_KERNEL(name) __attribute__((visibility("default"))) void name(ORV_CPU_KERNEL_PARAMS)
#endif

#ifdef __cplusplus
// Waiting needs the same shared Boost.Fiber library as the plugin: link the
// kernel library to Boost::fiber.
#include <boost/fiber/barrier.hpp>

// Waits until every call of the task has reached the barrier. Returns true in
// exactly one of the calls of each round.
inline bool orv_cpu_barrier_wait(void* barrier) { return static_cast<boost::fibers::barrier*>(barrier)->wait(); }
#endif
