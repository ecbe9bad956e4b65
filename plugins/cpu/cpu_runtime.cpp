#include "cpu_runtime.h"

#include "fiber_stack_budget.h"
#include "fiber_worker.h"

#include "orvane/log.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <mutex>

namespace orv::rt {

namespace {
// Ensures the logger outlives the runtime: statics die in reverse order of
// construction, and the workers log as soon as they start.
ProcessorInfo detectAfterLogger() {
  orvane::LogManager::getInstance();
  return detectProcessors();
}

std::atomic<std::uint64_t> fork_generation{0};

// The runtime, set once it is built; the fork handlers lock it.
std::atomic<CpuRuntime*> live_runtime{nullptr};
// Held while the runtime is built, and by a fork's prepare handler: a child
// forked in the middle of a build would otherwise wait for ever for a build
// that goes on only in the parent.
std::mutex building;
// The runtime locked by the last prepare handler; only the forking thread
// touches it, between prepare and parent or child (the C library runs the
// handlers of one fork at a time).
CpuRuntime* locked_for_fork = nullptr;

void lockForFork() {
  building.lock();
  locked_for_fork = live_runtime.load();
  if (locked_for_fork) locked_for_fork->lockForFork();
}

void unlockInParent() {
  if (locked_for_fork) locked_for_fork->unlockAfterFork(false);
  building.unlock();
}

// Runs in the child of every fork, on its only thread.
void unlockInChild() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
  if (locked_for_fork) locked_for_fork->unlockAfterFork(true);
  building.unlock();
}

// At the plugin's load, before any call can build the runtime; the loader
// drops the handlers when the plugin is closed. The logger is made first:
// its own handlers, which take the log's locks, must come before these in
// the parent and child and after them in prepare (the C library runs the
// prepare handlers in the reverse order), since the plugin logs while it
// holds its locks.
[[maybe_unused]] const bool watching_forks = [] {
  orvane::LogManager::getInstance();
  return pthread_atfork(lockForFork, unlockInParent, unlockInChild) == 0;
}();

// The workers' threads may take what is left of the address space, and the
// error then thrown needs this thread's C++ thread-locals: made first.
std::unique_ptr<ThreadPool> startWorkers(std::uint32_t count) {
  makeCppThreadLocals();
  return std::make_unique<ThreadPool>(count, prepareFiberWorker);
}
}  // namespace

std::uint64_t forkGeneration() { return fork_generation.load(std::memory_order_relaxed); }

CpuRuntime::CpuRuntime()
    : processors(detectAfterLogger()),
      processor_count(processors.count),
      workers_(startWorkers(processor_count).release()),
      workers_generation_(forkGeneration()) {
  try {
    pool.acquire(Object(std::int64_t{0}), ObjectKind::Device);
  } catch (...) {
    delete workers_.load();
    throw;
  }
}

CpuRuntime::~CpuRuntime() {
  // Joining a parent's workers from a child would wait for threads that
  // do not exist here.
  if (workers_generation_.load() == forkGeneration()) delete workers_.load();
}

bool CpuRuntime::releaseObject(ObjectRef ref, ObjectKind kind) {
  if (!ThreadPool::onWorkerThread()) return pool.release(ref, kind);
  bool pinned = false;
  if (pool.releaseUnpinned(ref, kind, &pinned)) return true;
  if (pinned) CPU_ERROR("release: object {} is in use by a launch; kernel code cannot release it", ref.id);
  return false;
}

namespace {
// Takes or gives back the locks of the live schedules and commands.
void forEachObjectLock(const IdPool& pool, bool lock) {
  pool.forEachLiveWhileLockedForFork([lock](ObjectKind kind, void* object) {
    if (kind == ObjectKind::Schedule) {
      const auto* schedule = static_cast<const CpuSchedule*>(object);
      lock ? schedule->lockForFork() : schedule->unlockAfterFork();
    } else if (kind == ObjectKind::Command) {
      const auto* command = static_cast<const CpuCommand*>(object);
      lock ? command->lockForFork() : command->unlockAfterFork();
    }
  });
}
}  // namespace

// The locks are taken in the order the plugin's own code nests them, so the
// prepare handler cannot deadlock with a thread inside the plugin: a pool
// starts its workers under the workers' mutex, and a starting worker (or a
// launching thread) enrols its stack cache in the stack budget while it
// makes its fiber scheduler; every other lock here is taken with no other
// held, and nothing is taken under it. The id pool's lock keeps every
// object alive while the objects' locks are held: a release gives the id
// back first.
void CpuRuntime::lockForFork() {
  // Made now if no launch has made it yet, so that the child never finds
  // its making under way; without memory for it there is nothing to lock.
  try {
    fork_stacks_ = &FiberStackBudget::process();
  } catch (...) {
    fork_stacks_ = nullptr;
  }
  fork_on_worker_ = ThreadPool::onWorkerThread();
  workers_mutex_.lock();
  pool.lockForFork();
  forEachObjectLock(pool, true);
  buffers.lockForFork();
  commands.lockForFork();
  schedules.lockForFork();
  lockSchedulerMakingForFork();
  if (fork_stacks_) fork_stacks_->lockForFork();
}

void CpuRuntime::unlockAfterFork(bool child) {
  // Kernel code that forks goes on in the child with stacks of its own task
  // lent, which it gives back there: the counts stay as they are.
  if (fork_stacks_) {
    if (child && !fork_on_worker_)
      fork_stacks_->unlockAfterForkInChild();
    else
      fork_stacks_->unlockAfterFork();
  }
  unlockSchedulerMakingAfterFork();
  schedules.unlockAfterFork();
  commands.unlockAfterFork();
  buffers.unlockAfterFork();
  forEachObjectLock(pool, false);
  child ? pool.unlockAfterForkInChild() : pool.unlockAfterForkInParent();
  workers_mutex_.unlock();
}

ThreadPool* CpuRuntime::launchWorkers() {
  const std::uint64_t generation = forkGeneration();
  if (workers_generation_.load(std::memory_order_acquire) == generation)
    return workers_.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(workers_mutex_);
  if (workers_generation_.load(std::memory_order_acquire) != generation) {
    try {
      workers_.store(startWorkers(processor_count).release(), std::memory_order_release);
    } catch (const std::exception& error) {
      CPU_ERROR("runCommand: the workers cannot be started in this process: {}", error.what());
      return nullptr;
    }
    workers_generation_.store(generation, std::memory_order_release);
  }
  return workers_.load(std::memory_order_acquire);
}

CpuRuntime& getRuntime() {
  // Never destroyed: the host may call the plugin from its own static
  // destructors and from threads that outlive main, and a destructor would
  // wait at exit for workers that may still run kernels. Reachable from
  // live_runtime, so no leak for the leak checker. A build that throws is
  // tried again at the next call.
  if (CpuRuntime* runtime = live_runtime.load(std::memory_order_acquire)) return *runtime;
  std::lock_guard<std::mutex> lock(building);
  if (live_runtime.load(std::memory_order_relaxed) == nullptr)
    live_runtime.store(new CpuRuntime, std::memory_order_release);
  return *live_runtime.load(std::memory_order_relaxed);
}

}  // namespace orv::rt
