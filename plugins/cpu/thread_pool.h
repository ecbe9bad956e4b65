#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::rt {

// Worker threads of the CPU runtime: one FIFO queue under one mutex and
// condition variable. enqueue may be called from any thread; the destructor
// runs every task queued before it, then joins the workers.
class ThreadPool {
public:
    using Task = std::function<void()>;

    // Starts n workers at once. If a thread cannot be started, the ones
    // already running are stopped and joined before the error propagates.
    explicit ThreadPool(std::uint64_t n);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues one task; the future holds the task's failure, if any.
    // Throws std::runtime_error("enqueue on stopped ThreadPool") once stopping.
    template <typename F>
    std::future<void> enqueue(F&& task) {
        auto packaged = std::make_shared<std::packaged_task<void()>>(std::forward<F>(task));
        std::future<void> result = packaged->get_future();
        push([packaged] { (*packaged)(); });
        return result;
    }

    // Queues make(i) for i in [0, count) under one lock, so a launch costs one
    // lock round and at most one wake-up per sleeping worker. Returns how many
    // were queued; fewer than count only when memory ran out part way. Throws
    // like enqueue on a stopped pool, or the allocation error when none could
    // be queued.
    template <typename Make>
    std::size_t enqueueBatch(std::size_t count, Make&& make) {
        std::size_t queued = 0;
        std::size_t wake = 0;
        {
            std::unique_lock<std::mutex> lock = lockSpinning();
            if (stop_.load()) throwStopped();
            try {
                for (; queued < count; ++queued) tasks_.emplace_back(make(queued));
            } catch (...) {
                if (queued == 0) throw;
            }
            // Offered all at once: workers claiming while the tasks are still
            // being queued would only wait for this lock.
            queued_.fetch_add(queued, std::memory_order_release);
            wake = sleepers_ < queued ? sleepers_ : queued;
        }
        wakeWorkers(wake);
        return queued;
    }

    std::size_t size() const { return workers_.size(); }

    // Sets the calling thread's scheduling hints; called by each worker on
    // itself when it starts.
    static void set_thread_affinity(int tag);

private:
    [[noreturn]] static void throwStopped();
    void push(Task task);
    void wakeWorkers(std::size_t count);
    void workerLoop(std::size_t index);
    // Takes one of the unclaimed tasks, if any: the caller may then pop a
    // task under the lock, which is certain to find one.
    bool tryClaim();
    // Polls for a claim for a short while; false when none came in time.
    bool spinForWork();
    std::unique_lock<std::mutex> lockSpinning();
    void stopAndJoin() noexcept;

    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    // The polled counter, the lock and the queue each have a cache line of
    // their own, so that polling and claiming do not slow the lock's holder.
    // Queued tasks no worker has claimed yet; never more than tasks_.size().
    // Idle workers poll it without the lock and take the lock only with a
    // claim, so a launch's tasks are popped by one locker each.
    alignas(64) std::atomic<std::size_t> queued_{0};
    alignas(64) std::mutex mutex_;
    std::condition_variable cv_;
    alignas(64) std::deque<Task> tasks_;
    // Workers blocked on cv_; enqueue skips the wake-up call when none sleeps.
    std::size_t sleepers_ = 0;
};

} // namespace orv::rt
