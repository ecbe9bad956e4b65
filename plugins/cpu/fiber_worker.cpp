#include "fiber_worker.h"

#include "cpu_log.h"
#include "fiber_stack_budget.h"
#include "fiber_stack_cache.h"

#include <boost/fiber/context.hpp>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

namespace orv::rt {

namespace {

// Plain values: a thread-local with a destructor registers it at its first
// use, and the C library ends the process when it cannot.
thread_local WorkerFibers* worker_fibers = nullptr;
thread_local bool running_kernels = false;

// One thread at a time makes its scheduler (makeFiberScheduler).
std::mutex making;

// Room the address space must have before a thread makes its fiber
// scheduler: a 128 KiB dispatcher stack and a few small blocks (each a
// mapping of its own when the thread has no malloc arena), with a margin.
constexpr std::size_t kSchedulerRoom = std::size_t{1} << 20;

void* exitProcess(void*) { std::exit(kKernelExitStatus); }

// Kernel code that calls exit() runs the thread-locals' destructors of its
// worker first, and the destructor of the worker's fiber scheduler waits for
// every fiber of the thread, the calling one included: the process would
// never end. This destructor comes before it (made after the scheduler) and
// ends the process from a thread of its own instead; the status the kernel
// gave is known only to that exit() call and is lost.
struct ExitWatch {
  ExitWatch() = default;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  ~ExitWatch() {
    if (!running_kernels) return;  // the worker ends with its pool
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
      CPU_ERROR("kernel code called exit() on a worker thread: the process ends with status {}", kKernelExitStatus);
      pthread_t thread;
      if (pthread_create(&thread, nullptr, exitProcess, nullptr) != 0) std::_Exit(kKernelExitStatus);
    }
    // This exit() call cannot go on; the other thread ends the process.
    for (;;) pause();
  }
};

}  // namespace

WorkerFibers* workerFibers() { return worker_fibers; }

RunningKernels::RunningKernels() { running_kernels = true; }
RunningKernels::~RunningKernels() { running_kernels = false; }

void makeCppThreadLocals() {
  // Read through a volatile: the call is pure and would be left out.
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}

// Boost.Fiber makes a thread's scheduler in noexcept code, the first time
// the thread asks for its fiber context, and the C library ends the process
// when it cannot register a thread-local's destructor, or allocate a
// thread's copy of the thread-locals of a library loaded with the plugin
// (Boost.Fiber's, and the C++ library's when the host is no C++ program): a
// failed allocation there ends the process. The thread first checks that the
// address space has room for them, one thread at a time, so that threads
// starting together do not share the room one of them found, and then has
// them all made. A worker makes its stack cache before the scheduler, so that
// the cache outlives it (thread-locals die in reverse order) and takes back
// the stacks the scheduler frees last, and its exit watch after it.
void makeFiberScheduler(bool for_worker) {
  std::lock_guard<std::mutex> lock(making);
  void* room = mmap(nullptr, kSchedulerRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED)
    throw std::system_error(errno, std::generic_category(), "no room in the address space for a fiber scheduler");
  munmap(room, kSchedulerRoom);
  makeCppThreadLocals();
  if (for_worker) (void)FiberStackCache::local(FiberStackBudget::process());
  (void)boost::fibers::context::active();
  if (for_worker) {
    static thread_local ExitWatch watch;
    (void)watch;
  }
}

void lockSchedulerMakingForFork() { making.lock(); }
void unlockSchedulerMakingAfterFork() { making.unlock(); }

ThreadPool::Task prepareFiberWorker() {
  makeFiberScheduler(true);
  worker_fibers = new WorkerFibers;
  return [] {
    delete worker_fibers;
    worker_fibers = nullptr;
  };
}

}  // namespace orv::rt
