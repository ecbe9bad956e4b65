#include "thread_pool.h"

#include "backoff.h"
#include "cpu_log.h"
#include "platform/thread_policy.h"

#include <algorithm>
#include <stdexcept>

namespace orv::rt {

namespace {

// Set by the first worker that meets the unsupported-affinity answer, so the
// note is logged at most once per process.
std::atomic<bool> affinity_note_flag{false};

// Set on each worker thread as it starts.
thread_local bool worker_thread = false;

constexpr int kAffinityNotSupported = 46;
constexpr int kPrecedenceImportance = 32;

}  // namespace

ThreadPool::ThreadPool(std::uint64_t n, WorkerSetup setup) {
  try {
    wait_slots_ = std::max(1u, std::thread::hardware_concurrency());
    waiting_on_ = std::make_unique<WaitSlot[]>(wait_slots_);
    mailboxes_ = std::make_unique<Mailbox[]>(n);
    box_count_ = n;
    workers_.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) workers_.emplace_back([this, i, &setup] { workerMain(i, setup); });
  } catch (...) {
    startSetups();
    awaitSetups(workers_.size());
    stopAndJoin();
    throw;
  }
  startSetups();
  if (std::exception_ptr error = awaitSetups(workers_.size())) {
    stopAndJoin();
    std::rethrow_exception(error);
  }
}

void ThreadPool::startSetups() {
  {
    std::lock_guard<std::mutex> lock(setups_.mutex);
    setups_.started = true;
  }
  setups_.reported.notify_all();
}

std::exception_ptr ThreadPool::awaitSetups(std::size_t count) {
  std::unique_lock<std::mutex> lock(setups_.mutex);
  setups_.reported.wait(lock, [&] { return setups_.done >= count; });
  return setups_.error;
}

void ThreadPool::workerMain(std::size_t index, const WorkerSetup& setup) {
  Task teardown;
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(setups_.mutex);
    setups_.reported.wait(lock, [this] { return setups_.started; });
  }
  try {
    if (setup) teardown = setup();
  } catch (...) {
    error = std::current_exception();
  }
  {
    // setup is the constructor's: not touched after this report.
    std::lock_guard<std::mutex> lock(setups_.mutex);
    if (error && !setups_.error) setups_.error = error;
    ++setups_.done;
  }
  setups_.reported.notify_all();
  if (error) return;
  workerLoop(index);
  if (teardown) teardown();
}

ThreadPool::~ThreadPool() { stopAndJoin(); }

void ThreadPool::stopAndJoin() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  cv_.notify_all();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
}

void ThreadPool::throwStopped() { throw std::runtime_error("enqueue on stopped ThreadPool"); }

void ThreadPool::push(Task task) {
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock = lockSpinning();
    if (stop_.load()) throwStopped();
    if (tasks_.empty() && deliver(task)) return;
    tasks_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_release);
    wake = sleepers_ > 0;
  }
  if (wake) cv_.notify_one();
}

bool ThreadPool::deliver(Task& task) {
  const std::size_t n = box_count_;
  for (std::size_t step = 0; step < n; ++step) {
    Mailbox& box = mailboxes_[(next_box_ + step) % n];
    int open = Mailbox::kOpen;
    if (box.state.load(std::memory_order_relaxed) != Mailbox::kOpen ||
        !box.state.compare_exchange_strong(open, Mailbox::kFilling, std::memory_order_acquire))
      continue;
    box.task = std::move(task);
    box.state.store(Mailbox::kFull, std::memory_order_release);
    next_box_ = (next_box_ + step + 1) % n;
    return true;
  }
  return false;
}

bool ThreadPool::takeFrom(Mailbox& box, Task& task, int next) {
  int full = Mailbox::kFull;
  if (box.state.load(std::memory_order_relaxed) != Mailbox::kFull ||
      !box.state.compare_exchange_strong(full, Mailbox::kTaking, std::memory_order_acquire))
    return false;
  task = std::move(box.task);
  box.state.store(next, std::memory_order_release);
  return true;
}

bool ThreadPool::closeBox(Mailbox& box, Task& task) {
  // Until a producer filling the box, or a poller taking its task over, is
  // done.
  for (Backoff backoff(kHandOver);; backoff.pause()) {
    int open = Mailbox::kOpen;
    if (box.state.compare_exchange_weak(open, Mailbox::kClosed, std::memory_order_acq_rel)) return true;
    if (takeFrom(box, task, Mailbox::kClosed)) return false;
  }
}

bool ThreadPool::takeOver(const Mailbox& own, Task& task) {
  for (std::size_t i = 0; i < box_count_; ++i) {
    // The owner still polls: its box is open again once the task is out.
    if (&mailboxes_[i] != &own && takeFrom(mailboxes_[i], task, Mailbox::kOpen)) return true;
  }
  return false;
}

void ThreadPool::wakeWorkers(std::size_t count) {
  // A wake-up call costs the caller some 15 us on a virtual machine, so a
  // launch makes one: those it wakes to no task poll for a while and sleep.
  if (count == 1)
    cv_.notify_one();
  else if (count > 1)
    cv_.notify_all();
}

std::unique_lock<std::mutex> ThreadPool::lockSpinning() {
  for (Backoff backoff(kLockTry); backoff.polling(); backoff.pause()) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) return lock;
  }
  return std::unique_lock<std::mutex>(mutex_);
}

bool ThreadPool::tryClaim() {
  std::size_t unclaimed = queued_.load(std::memory_order_acquire);
  while (unclaimed != 0)
    if (queued_.compare_exchange_weak(unclaimed, unclaimed - 1, std::memory_order_acq_rel)) return true;
  return false;
}

ThreadPool::Waiting::Waiting(ThreadPool& pool) : mark_(pool.waitMarkHere()) {
  if (mark_) mark_->fetch_add(1, std::memory_order_relaxed);
}

ThreadPool::Waiting::~Waiting() {
  if (mark_) mark_->fetch_sub(1, std::memory_order_relaxed);
}

std::atomic<std::uint32_t>* ThreadPool::waitMarkHere() {
  const int processor = platform::currentProcessor();
  return processor < 0 ? nullptr : &waiting_on_[static_cast<std::size_t>(processor) % wait_slots_].count;
}

ThreadPool::Work ThreadPool::spinForWork(Mailbox& box, Task& task) {
  box.state.store(Mailbox::kOpen, std::memory_order_release);
  const std::atomic<std::uint32_t>* waiting = waitMarkHere();
  for (Backoff backoff(kIdleWorker);; backoff.pause()) {
    if (takeFrom(box, task, Mailbox::kClosed)) return Work::kDelivered;
    // Queued work, or now and then a look at the other boxes: the own
    // box is closed first, so the worker never holds two tasks.
    const bool look_around = backoff.looking();
    if (look_around) waiting = waitMarkHere();  // the worker may have moved
    if (waiting && waiting->load(std::memory_order_relaxed) != 0) std::this_thread::yield();  // see Waiting
    if (look_around || queued_.load(std::memory_order_relaxed) != 0) {
      if (!closeBox(box, task)) return Work::kDelivered;
      if (tryClaim()) return Work::kClaimed;
      if (look_around && takeOver(box, task)) return Work::kDelivered;
      if (stop_.load(std::memory_order_relaxed) || !backoff.polling()) return Work::kNone;
      box.state.store(Mailbox::kOpen, std::memory_order_release);
    }
  }
}

bool ThreadPool::onWorkerThread() { return worker_thread; }

void ThreadPool::workerLoop(std::size_t index) {
  worker_thread = true;
  unsigned hardware = std::thread::hardware_concurrency();
  set_thread_affinity(static_cast<int>(hardware == 0 ? index : index % hardware));

  Mailbox& box = mailboxes_[index];
  for (;;) {
    Task task;
    const Work work = spinForWork(box, task);
    if (work != Work::kDelivered) {
      std::unique_lock<std::mutex> lock = lockSpinning();
      // Unclaimed tasks are taken before stopping, so the queue empties
      // before the workers end.
      if (work != Work::kClaimed && !tryClaim()) {
        if (stop_.load()) return;
        ++sleepers_;
        cv_.wait(lock);
        --sleepers_;
        // Whatever woke it, the worker polls again (see the class comment).
        if (!tryClaim()) {
          if (stop_.load()) return;
          continue;
        }
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Tasks queued by enqueue carry their failure in their future; batch
    // tasks promise not to throw. Either way the worker goes on.
    try {
      task();
    } catch (...) {
    }
  }
}

void ThreadPool::set_thread_affinity(int tag) {
  int result = platform::requestAffinityTag(tag);
  if (result == kAffinityNotSupported) {
    if (!affinity_note_flag.exchange(true))
      CPU_INFO(
          "Note: Thread affinity not available (KERN_POLICY_STATIC). Using QoS "
          "classes instead for thread scheduling hints.");
  } else if (result != 0) {
    CPU_ERROR("Warning: thread_policy_set failed with error: {}", result);
  }
  platform::requestUserInitiatedQos();
  platform::requestPrecedence(kPrecedenceImportance);
}

}  // namespace orv::rt
