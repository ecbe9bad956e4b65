#pragma once

#include <boost/context/stack_context.hpp>

#include <cstddef>
#include <vector>

namespace orv::rt {

// Fiber stacks of the default size, each with an inaccessible guard page
// below it, kept per worker thread between launches: mapping and refaulting
// a 128 KiB stack at every launch costs more than the launch itself. At most
// kMaxCached stacks are kept, fewer when the stack budget says so; more are
// unmapped.
//
// Stacks of one size start at one offset within a page, so the top frames
// of a task's fibers would all compete for the same few cache sets; each
// stack is therefore placed at its own offset (its colour) within a page
// mapped beyond the stack.
class FiberStackCache {
 public:
  static constexpr std::size_t kMaxCached = 64;

  // The calling thread's cache. Call it before the thread's first fiber is
  // made, so that it outlives the thread's fiber scheduler (thread-local
  // objects die in reverse order of construction) and can take back the
  // stacks the scheduler frees last.
  static FiberStackCache& local();

  ~FiberStackCache();

  // A stack from the cache or a new mapping; false when none can be had.
  bool take(boost::context::stack_context* out);
  void give(boost::context::stack_context stack) noexcept;
  // Keeps at most `count` stacks from now on (never more than kMaxCached),
  // unmapping any beyond that.
  void keepAtMost(std::size_t count) noexcept;

 private:
  FiberStackCache();

  std::size_t size_;
  std::size_t kept_ = kMaxCached;
  unsigned next_colour_ = 0;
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
