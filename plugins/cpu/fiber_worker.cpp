#include "fiber_worker.h"

#include "fiber_stack_cache.h"

#include <boost/fiber/context.hpp>

#include <sys/mman.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

namespace orv::rt {

namespace {

// Plain pointers: a thread-local with a destructor registers it at its first
// use, and the C library ends the process when it cannot.
thread_local WorkerFibers* worker_fibers = nullptr;

// Room the address space must have before a thread makes its fiber
// scheduler: a 128 KiB dispatcher stack and a few small blocks (each a
// mapping of its own when the thread has no malloc arena), with a margin.
constexpr std::size_t kSchedulerRoom = std::size_t{1} << 20;

}  // namespace

WorkerFibers* workerFibers() { return worker_fibers; }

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
// the stacks the scheduler frees last.
void makeFiberScheduler(bool for_worker) {
  static std::mutex making;
  std::lock_guard<std::mutex> lock(making);
  void* room = mmap(nullptr, kSchedulerRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED)
    throw std::system_error(errno, std::generic_category(), "no room in the address space for a fiber scheduler");
  munmap(room, kSchedulerRoom);
  makeCppThreadLocals();
  if (for_worker) (void)FiberStackCache::local();
  (void)boost::fibers::context::active();
}

ThreadPool::Task prepareFiberWorker() {
  makeFiberScheduler(true);
  worker_fibers = new WorkerFibers;
  return [] {
    delete worker_fibers;
    worker_fibers = nullptr;
  };
}

}  // namespace orv::rt
