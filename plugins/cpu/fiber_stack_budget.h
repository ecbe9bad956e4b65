#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace orv::rt {

// How many fiber stacks the workers may have at once. Each guarded stack
// takes two memory mappings, and a process has only vm.max_map_count of them
// (65,530 by default); when they run out, the C library itself aborts the
// process (a thread's local data, an arena of malloc). So stacks take at most
// half of the mappings, the rest being left to everything else. Of that half
// the workers' caches keep at most a quarter, and the rest is lent to running
// tasks, block.x stacks each: a launch uses no more tasks than fit at once,
// and a task waits while other launches' tasks hold the stacks it needs.
// Thread-safe.
class FiberStackBudget {
 public:
  static constexpr std::uint64_t kMappingsPerStack = 2;
  static constexpr std::uint32_t kMaxCachedPerWorker = 64;

  FiberStackBudget(std::uint64_t mappingLimit, std::uint32_t workers) {
    const std::uint64_t stacks = mappingLimit / 2 / kMappingsPerStack;
    const std::uint64_t share = stacks / 4 / std::max<std::uint32_t>(workers, 1);
    cached_per_worker_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxCachedPerWorker, share));
    lendable_ = stacks - std::uint64_t{cached_per_worker_} * workers;
  }

  FiberStackBudget(const FiberStackBudget&) = delete;
  FiberStackBudget& operator=(const FiberStackBudget&) = delete;

  // The plugin's budget: the mapping limit is read on the first call, which
  // also fixes the worker count.
  static FiberStackBudget& process(std::uint32_t workers);

  // Stacks one worker's cache may keep between launches.
  std::uint32_t cachedPerWorker() const { return cached_per_worker_; }

  // Tasks of `width` fibers whose stacks fit at once; 0 when not even one's do.
  std::uint64_t tasksThatFit(std::uint32_t width) const { return width == 0 ? UINT64_MAX : lendable_ / width; }

  // Lends `width` stacks to a task, waiting while other tasks hold them;
  // false at once when they could never fit.
  bool lend(std::uint32_t width) {
    if (width > lendable_) return false;
    if (tryLend(width)) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    returned_.wait(lock, [&] { return tryLend(width); });
    --waiting_;
    return true;
  }

  // Held across fork by the plugin's fork handlers, so that the child finds
  // the mutex free. The stacks lent to the parent's tasks stay mapped in the
  // child but are never given back there, so they leave the child's budget;
  // the parent's waiters are not there either.
  void lockForFork() { mutex_.lock(); }
  void unlockAfterFork() { mutex_.unlock(); }
  void unlockAfterForkInChild() {
    const std::uint64_t lent = lent_.exchange(0);
    lendable_ = lent < lendable_ ? lendable_ - lent : 0;
    waiting_.store(0);
    ::new (&returned_) std::condition_variable;
    mutex_.unlock();
  }

  void giveBack(std::uint32_t width) noexcept {
    lent_.fetch_sub(width);
    // A waiter counts itself before it tests, under the mutex: either it
    // sees these stacks or it is told.
    if (waiting_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    returned_.notify_all();
  }

 private:
  std::uint32_t cached_per_worker_ = 0;
  std::uint64_t lendable_ = 0;
  std::atomic<std::uint64_t> lent_{0};
  std::atomic<std::uint32_t> waiting_{0};
  std::mutex mutex_;
  std::condition_variable returned_;

  bool tryLend(std::uint32_t width) {
    for (std::uint64_t lent = lent_.load(); lent + width <= lendable_;)
      if (lent_.compare_exchange_weak(lent, lent + width)) return true;
    return false;
  }
};

// Stacks lent to one task, given back when it ends.
class LentStacks {
 public:
  LentStacks(FiberStackBudget& budget, std::uint32_t width) : budget_(budget), width_(width) {
    lent_ = budget_.lend(width_);
  }
  ~LentStacks() {
    if (lent_) budget_.giveBack(width_);
  }
  LentStacks(const LentStacks&) = delete;
  LentStacks& operator=(const LentStacks&) = delete;

  explicit operator bool() const { return lent_; }

 private:
  FiberStackBudget& budget_;
  std::uint32_t width_;
  bool lent_ = false;
};

}  // namespace orv::rt
