#include "cpu_runtime.h"

#include "fiber_worker.h"

#include "orvane/log.h"

#include <pthread.h>

#include <exception>
#include <memory>

namespace orv::rt {

namespace {
// Ensures the logger outlives the runtime: statics die in reverse order of
// construction, and the workers log as soon as they start.
ProcessorInfo detectAfterLogger() {
  orvane::LogManager::getInstance();
  return detectProcessors();
}

std::atomic<std::uint64_t> fork_generation{0};

// Runs in the child of every fork, on its only thread.
void countFork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Once per load of the plugin; the loader drops the handler when the plugin
// is closed.
void watchForks() {
  static const bool watching = pthread_atfork(nullptr, nullptr, countFork) == 0;
  (void)watching;
}

// The workers' threads may take what is left of the address space, and the
// error then thrown needs this thread's C++ thread-locals: made first.
std::unique_ptr<ThreadPool> startWorkers(std::uint32_t count) {
  makeCppThreadLocals();
  watchForks();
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
  // wait at exit for workers that may still run kernels. Reachable from here,
  // so no leak for the leak checker.
  static CpuRuntime* const runtime = new CpuRuntime;
  return *runtime;
}

}  // namespace orv::rt
