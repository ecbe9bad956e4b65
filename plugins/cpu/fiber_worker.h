#pragma once
// What each worker thread of the CPU runtime makes when it starts for the
// fibers of its tasks.

#include "thread_pool.h"

#include <boost/context/stack_context.hpp>
#include <boost/fiber/fiber.hpp>

#include <cstdlib>
#include <vector>

namespace orv::rt {

// The status of a process whose kernel code called exit() on a worker.
constexpr int kKernelExitStatus = EXIT_FAILURE;

// What a worker keeps for its tasks between launches.
struct WorkerFibers {
  std::vector<boost::context::stack_context> stacks;
  std::vector<boost::fibers::fiber> fibers;
};

// The calling worker's, or null on a thread that is no prepared worker.
WorkerFibers* workerFibers();

// Marks the calling worker as running kernel code for its lifetime: an
// exit() from kernel code on a prepared worker then ends the process with
// kKernelExitStatus and an error line.
class RunningKernels {
 public:
  RunningKernels();
  ~RunningKernels();
  RunningKernels(const RunningKernels&) = delete;
  RunningKernels& operator=(const RunningKernels&) = delete;
};

// The setup of the CPU runtime's workers (ThreadPool::WorkerSetup): makes the
// thread's fiber scheduler, its stack cache and its WorkerFibers where a
// failure is still an exception (std::system_error when the address space has
// no room), and returns what frees them at the thread's end.
ThreadPool::Task prepareFiberWorker();

// Makes the calling thread's copy of the C++ library's thread-locals, which
// an exception thrown on the thread needs: where the host is no C++ program
// and that library came with the plugin, the C library makes the copy at the
// thread's first use and ends the process when it cannot.
void makeCppThreadLocals();

// Makes the calling thread's fiber scheduler and its C++ thread-locals, and
// for a worker its fiber stack cache and its watch on exit() from kernel
// code; throws std::system_error when the address space has no room for
// them.
void makeFiberScheduler(bool for_worker);

// Held across fork by the plugin's fork handlers, so that the workers a
// child starts can make their schedulers.
void lockSchedulerMakingForFork();
void unlockSchedulerMakingAfterFork();

}  // namespace orv::rt
