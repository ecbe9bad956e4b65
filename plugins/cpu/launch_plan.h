#pragma once
// How a launch splits its grid over the workers: pure arithmetic, computed
// before anything is allocated or queued.
#include "orvane/plugin_api.h"

#include <algorithm>
#include <cstdint>

namespace orv::rt {

constexpr std::uint64_t kSharedAlignment = 64;
// Block numbers reach kernels as signed 32-bit values.
constexpr std::uint64_t kMaxBlocks = 2147483647;

struct LaunchPlan {
  std::int64_t block_count = 0;      // grid.x * grid.y * grid.z
  std::int64_t task_count = 0;       // one task per processor at most
  std::int64_t blocks_per_task = 0;  // rounded up; 0 without tasks
  // Tasks to queue: none when block.x is 0, as there is no call to make.
  std::int64_t launched = 0;
  std::uint64_t stride = 0;        // shared-memory bytes of one task; 0 without
  std::uint64_t shared_bytes = 0;  // stride * launched
};

enum class PlanFault { None, GridTooLarge, SharedTooLarge };

// Fills plan for a launch of grid blocks of block threads with sharedMemory
// bytes per block on processors workers; a fault leaves plan partly filled.
inline PlanFault planLaunch(orv_dim3 grid, orv_dim3 block, std::uint32_t sharedMemory, std::uint32_t processors,
                            LaunchPlan* plan) {
  std::uint64_t blocks = 0;
  if (__builtin_mul_overflow(std::uint64_t{grid.x}, std::uint64_t{grid.y}, &blocks) ||
      __builtin_mul_overflow(blocks, std::uint64_t{grid.z}, &blocks) || blocks > kMaxBlocks)
    return PlanFault::GridTooLarge;
  plan->block_count = static_cast<std::int64_t>(blocks);
  plan->task_count = std::min<std::int64_t>(plan->block_count, processors);
  plan->blocks_per_task = plan->task_count > 0 ? (plan->block_count + plan->task_count - 1) / plan->task_count : 0;
  plan->launched = block.x == 0 ? 0 : plan->task_count;
  plan->stride = 0;
  plan->shared_bytes = 0;
  if (sharedMemory != 0 && plan->launched > 0) {
    // Each task's slice starts 64-byte aligned, with 64 bytes more per fiber.
    plan->stride = (std::uint64_t{sharedMemory} + kSharedAlignment - 1) / kSharedAlignment * kSharedAlignment +
                   kSharedAlignment * block.x;
    if (__builtin_mul_overflow(plan->stride, static_cast<std::uint64_t>(plan->launched), &plan->shared_bytes))
      return PlanFault::SharedTooLarge;
  }
  return PlanFault::None;
}

}  // namespace orv::rt
