#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace orv::rt {

// Worker threads of the CPU runtime: one FIFO queue under one mutex and
// condition variable. enqueue may be called from any thread; the destructor
// runs every task queued before it (given at least one worker), then joins
// the workers.
//
// A worker that polls for work (shortly after its last task) opens a mailbox
// of its own; a task queued while one is open and the queue is empty is
// handed to that worker directly, so it starts without touching the queue or
// its lock. A task left in the box of a worker that lost its processor is
// taken over by another poller. A box's states:
//
//   from      to        by                 when
//   kClosed   kOpen     the owner          it starts polling, or polls on
//                                          after a look at the queue
//   kOpen     kClosed   the owner          it looks at the queue or the other
//                                          boxes, or stops polling
//   kOpen     kFilling  a producer         it hands a task over, under the
//                                          queue lock
//   kFilling  kFull     that producer      the task is in the box
//   kFull     kTaking   the owner, or      it moves the task out
//                       another poller
//   kTaking   kClosed   the owner          it runs the task
//   kTaking   kOpen     the other poller   it runs the task; the owner still
//                                          polls
//
// Only the owner closes its box, so a worker never holds two tasks; closing
// waits out kFilling and kTaking, which last only across a move of the task.
//
// A worker sleeps on the condition variable only once it has had no task
// for its idle budget (kIdleWorker), and it polls again after every wake-up,
// whether or not it got a task: a woken worker that waited again at once
// would stay asleep for as long as the pollers took the tasks first, and
// every launch would pay a wake-up call for it. A launch wakes its sleepers
// with one call, after the queue lock is released.
class ThreadPool {
 public:
  using Task = std::function<void()>;
  // kFilling and kTaking end in a move of a task, which must not throw.
  static_assert(std::is_nothrow_move_assignable_v<Task>, "a task moves without throwing");

  // Prepares a worker thread, on that thread, before its first task (what
  // the thread needs is had there, where a failure can still be reported);
  // the task it returns runs on the thread after its last one.
  using WorkerSetup = std::function<Task()>;

  // Starts n workers and waits until each has run setup; the setups begin
  // once every thread has been started, so that what a setup finds free is
  // not then taken by the next thread's stack. If a thread cannot be started
  // or a setup throws, the workers already running are stopped and joined
  // before the (first) error propagates.
  explicit ThreadPool(std::uint64_t n, WorkerSetup setup = {});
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
  // were queued; fewer than count when make or the queue threw part way.
  // Throws like enqueue on a stopped pool, or make's or the queue's error
  // when none could be queued.
  template <typename Make>
  std::size_t enqueueBatch(std::size_t count, Make&& make) {
    std::size_t queued = 0;
    std::size_t in_queue = 0;
    std::size_t wake = 0;
    {
      std::unique_lock<std::mutex> lock = lockSpinning();
      if (stop_.load()) throwStopped();
      bool boxes_open = tasks_.empty();  // else a hand-over would pass queued tasks
      try {
        for (; queued < count; ++queued) {
          Task task = make(queued);
          if (boxes_open && deliver(task)) continue;
          boxes_open = false;  // none was open: queue the rest
          tasks_.push_back(std::move(task));
          ++in_queue;
        }
      } catch (...) {
        if (queued == 0) throw;
      }
      // Offered all at once: workers claiming while the tasks are still
      // being queued would only wait for this lock.
      queued_.fetch_add(in_queue, std::memory_order_release);
      wake = sleepers_ < in_queue ? sleepers_ : in_queue;
    }
    wakeWorkers(wake);
    return queued;
  }

  std::size_t size() const { return workers_.size(); }

  // While it lives, marks the calling thread's processor as one on which a
  // thread waits for tasks of this pool to end. An idle worker that polls on
  // that processor gives it up at once, and at every round after while the
  // mark stays, instead of at its next yield (every 1,024 rounds).
  //
  // With a worker on every processor, the waiting thread shares one with a
  // worker. When that worker has no task of the launch, or its task ends
  // early, it polls on, and the waiting thread, which yields while it waits,
  // gets the processor back only at the poller's next yield: some 50 us, for
  // the whole life of a process whose threads stay so placed. Traced with a
  // timestamp at each launch, task start and task end (14 workers on 14
  // otherwise idle processors): in the slow processes the last task ended
  // 6.5 us into the launch, as in the fast ones, and the launching thread
  // saw it 52 to 56 us later (medians); with the mark, 3.5 to 5.8 us. Two
  // workers sharing a processor do not cost the same: another poller's look
  // takes over a task left in a box.
  class Waiting {
   public:
    explicit Waiting(ThreadPool& pool);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    std::atomic<std::uint32_t>* mark_;
  };

  // Whether the calling thread is a worker of some ThreadPool (kernel code
  // runs there).
  static bool onWorkerThread();

  // Sets the calling thread's scheduling hints; called by each worker on
  // itself when it starts.
  static void set_thread_affinity(int tag);

 private:
  // A worker's mailbox; its states are in the table above.
  struct alignas(64) Mailbox {
    enum State : int { kClosed, kOpen, kFilling, kFull, kTaking };
    std::atomic<int> state{kClosed};
    Task task;
  };
  enum class Work { kNone, kDelivered, kClaimed };
  // Each on a line of its own: the pollers of every processor read theirs
  // at each round, and a launch writes one.
  struct alignas(64) WaitSlot {
    std::atomic<std::uint32_t> count{0};
  };

  [[noreturn]] static void throwStopped();
  // Hands the task to a polling worker; false (task untouched) when no
  // mailbox is open. Called under the queue lock.
  bool deliver(Task& task);
  // Moves the task out of a full box; false when the box is not full or
  // another worker is taking it. `next` is the box's state afterwards.
  static bool takeFrom(Mailbox& box, Task& task, int next);
  // Closes the worker's own box; false when a task was put there first,
  // which is then moved to `task`.
  static bool closeBox(Mailbox& box, Task& task);
  // Takes over a task left in another worker's box.
  bool takeOver(const Mailbox& own, Task& task);
  void push(Task task);
  // Wakes count of the sleeping workers, or all of them, in one call.
  void wakeWorkers(std::size_t count);
  void workerLoop(std::size_t index);
  // Runs setup, reports to the constructor, and the loop if setup succeeded.
  void workerMain(std::size_t index, const WorkerSetup& setup);
  // Lets the started workers run their setups.
  void startSetups();
  // Waits until `count` workers have reported; the first setup error, if any.
  std::exception_ptr awaitSetups(std::size_t count);
  // Takes one of the unclaimed tasks, if any: the caller may then pop a
  // task under the lock, which is certain to find one.
  bool tryClaim();
  // Polls for a short while for a task in the worker's box (moved to
  // `task`) or a claim on the queue; kNone when neither came in time.
  Work spinForWork(Mailbox& box, Task& task);
  // The count of threads that wait for tasks on the processor the caller
  // runs on; null where the platform does not tell.
  std::atomic<std::uint32_t>* waitMarkHere();
  std::unique_lock<std::mutex> lockSpinning();
  void stopAndJoin() noexcept;

  std::vector<std::thread> workers_;
  // Whether the setups may begin, the workers that have run theirs, and the
  // first setup failure.
  struct Setups {
    std::mutex mutex;
    std::condition_variable reported;
    bool started = false;
    std::size_t done = 0;
    std::exception_ptr error;
  } setups_;
  // One per worker; made before the first worker starts, while workers_
  // still grows.
  std::size_t box_count_ = 0;
  std::unique_ptr<Mailbox[]> mailboxes_;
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
  std::size_t next_box_ = 0;  // where deliver looks first; under the lock
  // Waiting threads by processor number, modulo the slot count.
  std::size_t wait_slots_ = 1;
  std::unique_ptr<WaitSlot[]> waiting_on_;
};

}  // namespace orv::rt
