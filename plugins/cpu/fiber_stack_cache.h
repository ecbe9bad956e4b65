#pragma once

#include <boost/context/stack_context.hpp>

#include <atomic>
#include <cstddef>
#include <vector>

namespace orv::rt {

class FiberStackBudget;

// Fiber stacks of the default size, each with an inaccessible guard page
// below it, kept per worker thread between launches: mapping and refaulting
// a 128 KiB stack at every launch costs more than the launch itself, and the
// mapping calls of all workers take turns on the process's address-space
// lock. A worker keeps every stack its tasks used, within the budget of the
// process (FiberStackBudget); a cached stack holds only the pages its fibers
// touched.
//
// Stacks of one size start at one offset within a page, so the top frames
// of a task's fibers would all compete for the same few cache sets; each
// stack is therefore placed at its own offset (its colour) within a page
// mapped beyond the stack.
//
// The owner takes and gives stacks; other workers may take idle ones when
// the budget is spent, under the cache's lock, which the owner holds only
// across a move of stack pointers.
class FiberStackCache {
 public:
  // Two tasks' stacks at the widest block: the last stacks of a task may
  // come back only while the next one runs.
  static constexpr std::size_t kMaxKept = 2048;

  // The calling thread's cache. Call it before the thread's first fiber is
  // made, so that it outlives the thread's fiber scheduler (thread-local
  // objects die in reverse order of construction) and can take back the
  // stacks the scheduler frees last.
  static FiberStackCache& local(FiberStackBudget& budget);

  ~FiberStackCache();
  FiberStackCache(const FiberStackCache&) = delete;
  FiberStackCache& operator=(const FiberStackCache&) = delete;

  // Appends `count` stacks to `out`: cached ones first, then new ones mapped
  // in one call, then idle ones of other workers. False, with nothing
  // taken, when they cannot all be had.
  bool take(std::size_t count, std::vector<boost::context::stack_context>& out);
  void give(boost::context::stack_context stack) noexcept;

 private:
  explicit FiberStackCache(FiberStackBudget& budget);

  void lock() noexcept;
  bool tryLock() noexcept { return !locked_.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }
  // Moves up to `count` idle stacks to `out`, which has room for them, under
  // the cache's lock; returns how many.
  std::size_t moveIdle(std::size_t count, std::vector<boost::context::stack_context>& out) noexcept;
  // moveIdle, unless the cache is busy.
  std::size_t giveAway(std::size_t count, std::vector<boost::context::stack_context>& out) noexcept;
  // Maps up to `count` guarded stacks in one mapping and appends them.
  void map(std::size_t count, std::vector<boost::context::stack_context>& out);

  FiberStackBudget& budget_;
  std::size_t size_;
  unsigned next_colour_ = 0;
  std::atomic<bool> locked_{false};
  std::vector<void*> free_;  // the stacks' tops
};

// Hands one stack taken beforehand to a fiber, and gives it back to the
// cache when the fiber is gone.
class PreparedStack {
 public:
  PreparedStack(FiberStackCache* cache, boost::context::stack_context stack) : cache_(cache), stack_(stack) {}

  boost::context::stack_context allocate() { return stack_; }
  void deallocate(boost::context::stack_context& stack) noexcept { cache_->give(stack); }

 private:
  FiberStackCache* cache_;
  boost::context::stack_context stack_;
};

}  // namespace orv::rt
