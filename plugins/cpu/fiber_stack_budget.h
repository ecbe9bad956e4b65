#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace orv::rt {

class FiberStackCache;

// How many fiber stacks the process may have at once. Each guarded stack
// takes two memory mappings, and a process has only vm.max_map_count of them
// (65,530 by default); when they run out, the C library itself aborts the
// process (a thread's local data, an arena of malloc). So stacks take at most
// half of the mappings, the rest being left to everything else.
//
// Two counts keep to that half. Running tasks borrow block.x stacks each
// (lend): a launch uses no more tasks than fit at once, and a task waits
// while other launches' tasks hold the stacks it needs. And every stack that
// is mapped, in use or cached by a worker, is counted (reserveMapped): a
// worker keeps the stacks of its last task for the next launch, so repeated
// launches map nothing; when the count is full, a worker that needs more
// takes idle stacks from the other workers' caches instead of mapping. As
// no more are in use than are lent, idle ones are then certain to exist.
// Thread-safe.
class FiberStackBudget {
 public:
  static constexpr std::uint64_t kMappingsPerStack = 2;

  explicit FiberStackBudget(std::uint64_t mappingLimit)
      : stacks_(mappingLimit / 2 / kMappingsPerStack), lendable_(stacks_) {}

  FiberStackBudget(const FiberStackBudget&) = delete;
  FiberStackBudget& operator=(const FiberStackBudget&) = delete;

  // The plugin's budget; the mapping limit is read on the first call.
  static FiberStackBudget& process();

  // Stacks the process may have at once.
  std::uint64_t stacks() const { return stacks_; }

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
  // the mutexes free. The stacks lent to the parent's tasks stay mapped (and
  // counted) in the child but are never given back there, so they leave the
  // child's lending; the parent's waiters are not there either. The parent's
  // caches stay enrolled: their stacks are mapped in the child too.
  void lockForFork() {
    mutex_.lock();
    caches_mutex_.lock();
  }
  void unlockAfterFork() {
    caches_mutex_.unlock();
    mutex_.unlock();
  }
  void unlockAfterForkInChild() {
    const std::uint64_t lent = lent_.exchange(0);
    lendable_ = lent < lendable_ ? lendable_ - lent : 0;
    waiting_.store(0);
    ::new (&returned_) std::condition_variable;
    caches_mutex_.unlock();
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

  // Counts up to `count` more mapped stacks; returns how many may be mapped.
  std::uint64_t reserveMapped(std::uint64_t count) noexcept {
    std::uint64_t mapped = mapped_.load();
    for (;;) {
      const std::uint64_t room = mapped < stacks_ ? stacks_ - mapped : 0;
      const std::uint64_t granted = std::min(room, count);
      if (granted == 0 || mapped_.compare_exchange_weak(mapped, mapped + granted)) return granted;
    }
  }
  void releaseMapped(std::uint64_t count) noexcept { mapped_.fetch_sub(count); }

  // The workers' caches, for taking idle stacks from one another.
  void enrol(FiberStackCache* cache) {
    std::lock_guard<std::mutex> lock(caches_mutex_);
    caches_.push_back(cache);
  }
  void leave(FiberStackCache* cache) noexcept {
    std::lock_guard<std::mutex> lock(caches_mutex_);
    caches_.erase(std::remove(caches_.begin(), caches_.end(), cache), caches_.end());
  }
  // Calls visit(cache) for the enrolled caches until it returns true.
  template <typename Visit>
  void visitCaches(Visit&& visit) {
    std::lock_guard<std::mutex> lock(caches_mutex_);
    for (FiberStackCache* cache : caches_)
      if (visit(cache)) return;
  }

 private:
  std::uint64_t stacks_;
  std::uint64_t lendable_;  // stacks_ less those a fork left lent for good
  std::atomic<std::uint64_t> lent_{0};
  std::atomic<std::uint64_t> mapped_{0};
  std::atomic<std::uint32_t> waiting_{0};
  std::mutex mutex_;
  std::condition_variable returned_;
  std::mutex caches_mutex_;
  std::vector<FiberStackCache*> caches_;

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
