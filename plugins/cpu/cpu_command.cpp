// Launching one command: blocks split into runs of consecutive blocks, one
// task per processor at most, block.x fibers per task sharing a barrier.
#include "cpu_command.h"

#include "backoff.h"
#include "cpu_runtime.h"
#include "fiber_stack_budget.h"
#include "fiber_stack_cache.h"
#include "fiber_worker.h"
#include "launch_plan.h"

#include "orvane/cpu_kernel.h"

#include <boost/context/detail/exception.hpp>
#include <boost/fiber/algo/shared_work.hpp>
#include <boost/fiber/all.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

// Waits on a task's block barrier; true in one call of each round. Local to
// the plugin: kernels wait on the barrier pointer they receive, with the
// same Boost.Fiber library.
extern "C" __attribute__((visibility("hidden"))) bool _cpu_barrier(void* barrier) {
  return static_cast<boost::fibers::barrier*>(barrier)->wait();
}

namespace orv::rt {

namespace {

// Fibers per task at most. Each fiber takes a guarded stack (two memory
// mappings), and a launch's tasks share the stack budget of the process's
// mappings (FiberStackBudget): with wider blocks fewer tasks would fit.
// Beyond that a launch could take gigabytes of stacks.
constexpr std::uint32_t kMaxBlockX = 1024;

static_assert(sizeof(orv_cpu_dims) == 24, "dims record is 24 bytes");
static_assert(sizeof(orv_cpu_launch_context) == 20, "launch context is 20 bytes");

// The first failure of a launch, for its error line. Written by the task
// that fails first, read once every task has ended.
class FirstFailure {
 public:
  void note(const char* text) noexcept {
    if (failed_.exchange(true)) return;
    std::strncpy(text_, text, sizeof text_ - 1);
  }
  bool failed() const { return failed_.load(); }
  const char* text() const { return text_; }

 private:
  std::atomic<bool> failed_{false};
  char text_[256] = {};
};

// The text of the exception being handled: what() of a std::exception,
// else a fixed text. Only inside a handler.
const char* handledExceptionText() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// Tasks not yet ended, counted down by the tasks and waited for by the
// launching thread. The last task to end wakes the launching thread if it
// sleeps, then sets exited: nothing touches the launch after that.
class Completion {
 public:
  explicit Completion(std::size_t count) : remaining(count) {}

  void taskEnded(std::size_t count = 1) {
    if (remaining.fetch_sub(count) != count) return;
    if (sleeping.load()) {
      // The lock orders this after the launching thread's last look at the
      // count; waking it after the lock is released spares it a wait for it.
      { std::lock_guard<std::mutex> lock(mutex); }
      finished.notify_one();
    }
    exited.store(true, std::memory_order_release);
  }

  void wait() {
    for (Backoff backoff(kLaunchWait); remaining.load(std::memory_order_acquire) != 0; backoff.pause()) {
      if (backoff.polling()) continue;
      std::unique_lock<std::mutex> lock(mutex);
      sleeping.store(true);
      finished.wait(lock, [this] { return remaining.load() == 0; });
      break;
    }
    // The last task is between its count and its exit.
    for (Backoff backoff(kHandOver); !exited.load(std::memory_order_acquire);) backoff.pause();
  }

 private:
  std::atomic<std::size_t> remaining;
  std::atomic<bool> sleeping{false};
  std::atomic<bool> exited{false};
  std::mutex mutex;
  std::condition_variable finished;
};

// Lives on the launching thread until every task has finished.
struct Launch {
  explicit Launch(std::size_t tasks) : completion(tasks) {}

  KernelEntry entry = nullptr;
  void* args[kKernelPositions] = {};
  int argument_count = 0;
  orv_cpu_dims dims{};
  std::int64_t block_count = 0;
  std::int64_t blocks_per_task = 0;
  unsigned char* shared = nullptr;
  std::uint64_t stride = 0;
  FiberStackBudget* stacks = nullptr;

  Completion completion;
  mutable FirstFailure failure;
};

template <std::size_t... I>
void callKernel(KernelEntry entry, void* const* p, std::index_sequence<I...>) {
  entry(p[I]...);
}

// Calls entry with the positions p[0] to p[kKernelPositions - 1].
void callKernel(KernelEntry entry, void* const* p) {
  callKernel(entry, p, std::make_index_sequence<kKernelPositions>{});
}

// One task's share of the launch, seen by its fibers.
struct TaskState {
  const Launch* launch;
  std::int32_t first_block;
  std::int32_t end_block;
  void* slice;
  boost::fibers::barrier* barrier;
  // Calls still in kernel code, and failed calls now waiting at the barrier.
  std::uint32_t running;
  std::uint32_t standing_in = 0;
  bool abandon = false;
  bool failed = false;
};

// A call that threw still meets the others at the barrier, as often as they
// wait there, so that they are not left waiting for it. The fibers of a task
// take turns on one thread and only the barrier blocks them, so after a
// yield every other call has run until it waits at the barrier or has ended.
void standIn(TaskState& task) {
  for (;;) {
    boost::this_fiber::yield();
    if (task.running == 0 && task.standing_in == 0) return;
    ++task.standing_in;
    _cpu_barrier(task.barrier);
    --task.standing_in;
  }
}

void runFiber(TaskState& task, std::int32_t x) {
  if (task.abandon) return;
  const Launch& launch = *task.launch;
  orv_cpu_launch_context context{task.first_block, task.end_block, x, 0, 0};
  void* p[kKernelPositions];
  std::copy(std::begin(launch.args), std::end(launch.args), p);
  int k = launch.argument_count;
  if (k + 1 < kKernelPositions) p[k + 1] = &context;
  if (k + 2 < kKernelPositions) p[k + 2] = task.slice;
  if (k + 3 < kKernelPositions) p[k + 3] = task.barrier;
  bool failed = false;
  try {
    callKernel(launch.entry, p);
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    failed = true;
    launch.failure.note(handledExceptionText());
  }
  --task.running;
  if (!failed) return;
  task.failed = true;
  try {
    standIn(task);
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
  }
}

// Runs task i on the calling worker thread; true when every fiber of it
// could be made and none failed.
bool runTask(const Launch& launch, std::size_t i) {
  WorkerFibers* own = workerFibers();
  if (own == nullptr) {
    launch.failure.note("the worker thread was not prepared for fibers");
    return false;
  }
  FiberStackCache& cache = FiberStackCache::local(*launch.stacks);
  std::vector<boost::context::stack_context>& stacks = own->stacks;
  std::vector<boost::fibers::fiber>& fibers = own->fibers;

  std::int64_t first = static_cast<std::int64_t>(i) * launch.blocks_per_task;
  std::int64_t end = std::min(first + launch.blocks_per_task, launch.block_count);
  std::uint32_t width = launch.dims.block_x;

  // Lent before any is taken, given back once every fiber is gone.
  LentStacks lent(*launch.stacks, width);
  if (!lent) {
    launch.failure.note("the fiber stacks do not fit the process's memory mappings");
    return false;
  }

  // Every stack is had before the first fiber starts: a task either runs
  // all its fibers or none, so no fiber waits for a partner never made.
  stacks.clear();
  fibers.reserve(width);
  if (!cache.take(width, stacks)) {
    launch.failure.note("no fiber stack could be had");
    return false;
  }

  boost::fibers::barrier barrier(width);
  TaskState task{&launch,
                 static_cast<std::int32_t>(std::min<std::int64_t>(first, kMaxBlocks)),
                 static_cast<std::int32_t>(end),
                 launch.shared ? launch.shared + launch.stride * i : nullptr,
                 &barrier,
                 width};
  std::uint32_t made = 0;
  try {
    for (; made < width; ++made)
      fibers.emplace_back(std::allocator_arg, PreparedStack(&cache, stacks[made]),
                          [&task, made] { runFiber(task, static_cast<std::int32_t>(made)); });
  } catch (...) {
    // Fibers made so far have not run yet: they return at once.
    task.abandon = true;
    launch.failure.note(handledExceptionText());
    for (std::uint32_t x = made; x < width; ++x) cache.give(stacks[x]);
  }
  for (auto& fiber : fibers) fiber.join();
  fibers.clear();
  stacks.clear();
  return !task.abandon && !task.failed;
}

// The launching thread runs no fibers of its own; the algorithm is installed
// once per thread rather than at every launch. False, with an error line,
// when the thread's scheduler or the algorithm cannot be had.
bool useSharedWorkOnThisThread() {
  static thread_local bool installed = false;
  if (installed) return true;
  try {
    makeFiberScheduler(false);
    boost::fibers::use_scheduling_algorithm<boost::fibers::algo::shared_work>();
  } catch (const std::exception& error) {
    CPU_ERROR("runCommand: the launching thread cannot schedule fibers: {}", error.what());
    return false;
  }
  installed = true;
  return true;
}

struct AlignedFree {
  void operator()(unsigned char* p) const { std::free(p); }
};
using SharedMemory = std::unique_ptr<unsigned char, AlignedFree>;

// The shared memory of every task of the launch, in one 64-byte aligned
// block; null without shared memory. False, with an error line, when the
// block cannot be had.
bool allocateShared(const LaunchPlan& plan, SharedMemory* shared) {
  if (plan.shared_bytes == 0) return true;
  shared->reset(static_cast<unsigned char*>(std::aligned_alloc(kSharedAlignment, plan.shared_bytes)));
  if (*shared) return true;
  CPU_ERROR("runCommand: shared memory of {} bytes cannot be allocated", plan.shared_bytes);
  return false;
}

// Queues the launch's tasks on the workers. Tasks that cannot be queued
// count as ended and failed, so the wait still ends.
void dispatch(ThreadPool& workers, Launch& launch, std::size_t count) {
  std::size_t queued = 0;
  try {
    queued = workers.enqueueBatch(count, [&launch](std::size_t i) -> ThreadPool::Task {
      return [&launch, i] {
        try {
          RunningKernels running;
          if (!runTask(launch, i)) launch.failure.note("a task could not run");
        } catch (...) {
          launch.failure.note(handledExceptionText());
        }
        launch.completion.taskEnded();
      };
    });
  } catch (const std::exception& error) {
    CPU_ERROR("runCommand: tasks cannot be queued: {}", error.what());
  }
  if (queued < count) {
    launch.failure.note("tasks cannot be queued");
    launch.completion.taskEnded(count - queued);
  }
}

}  // namespace

void CpuCommand::takeSnapshot(RunSnapshot* snapshot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot->argument_count = argument_count_;
  int kept = std::min(argument_count_, kMaxKernelArguments);
  for (int i = 0; i < kept; ++i) {
    snapshot->values[i] = arguments_[i].value;
    snapshot->buffers[i] = arguments_[i].buffer;
  }
  snapshot->grid = grid_;
  snapshot->block = block_;
  snapshot->shared_memory = shared_memory_;
}

int CpuCommand::pinObjectsInUse(const RunSnapshot& snapshot, LaunchPins& pins) const {
  if (!pins.pin(library_, ObjectKind::Library)) {
    CPU_ERROR("runCommand: the kernel's library has been released");
    return ORV_InvalidKernel;
  }
  for (int i = 0; i < snapshot.argument_count; ++i) {
    const ObjectRef& buffer = snapshot.buffers[i];
    if (buffer.id >= 0 && !pins.pin(buffer, ObjectKind::Buffer)) {
      CPU_ERROR("runCommand: the buffer of argument {} has been released", i);
      return ORV_InvalidBuffer;
    }
  }
  return ORV_Success;
}

int CpuCommand::runCommand(int) {
  CPU_INFO("runCommand {:x} - {}", reinterpret_cast<std::uintptr_t>(entry_), number_);
  RunSnapshot run;
  takeSnapshot(&run);
  if (run.argument_count > kMaxKernelArguments) {
    CPU_ERROR("Too many arguments for kernel");
    return ORV_InvalidCommand;
  }
  if (run.block.x > kMaxBlockX) {
    CPU_ERROR("runCommand: block.x {} is above the limit of {}", run.block.x, kMaxBlockX);
    return ORV_InvalidCommand;
  }
  // A command that launches nothing (never finalized, or released by the
  // host) uses nothing, so its buffers and library may be gone.
  if (run.grid.x == 0 || run.grid.y == 0 || run.grid.z == 0 || run.block.x == 0) return ORV_Success;
  // Held until every task has ended, so a release from another thread
  // waits for the launch instead of pulling memory or code from under it.
  LaunchPins pins(runtime_->pool);
  if (int status = pinObjectsInUse(run, pins); status != ORV_Success) return status;

  // No more tasks than can hold their stacks at once.
  FiberStackBudget& stacks = FiberStackBudget::process();
  const std::uint64_t fitting = stacks.tasksThatFit(run.block.x);
  if (fitting == 0) {
    CPU_ERROR("runCommand: the stacks of {} fibers do not fit the process's memory mappings", run.block.x);
    return ORV_InvalidCommand;
  }
  const auto processors = static_cast<std::uint32_t>(std::min<std::uint64_t>(runtime_->processor_count, fitting));

  LaunchPlan plan;
  switch (planLaunch(run.grid, run.block, run.shared_memory, processors, &plan)) {
    case PlanFault::GridTooLarge:
      CPU_ERROR("runCommand: a grid of {} x {} x {} blocks is too large", run.grid.x, run.grid.y, run.grid.z);
      return ORV_InvalidCommand;
    case PlanFault::SharedTooLarge:
      CPU_ERROR("runCommand: shared memory of {} bytes per task is too large", plan.stride);
      return ORV_InvalidCommand;
    case PlanFault::None:
      break;
  }
  SharedMemory shared;
  if (!allocateShared(plan, &shared)) return ORV_InvalidCommand;

  CPU_INFO("global_size: {}, thread_count: {}, max_threads: {}, consecutive_blocks: {}", plan.block_count,
           runtime_->processor_count, plan.task_count, plan.blocks_per_task);
  if (plan.launched == 0) return ORV_Success;

  ThreadPool* workers = runtime_->launchWorkers();
  if (!workers) return ORV_InvalidCommand;

  auto count = static_cast<std::size_t>(plan.launched);
  Launch launch(count);
  launch.entry = entry_;
  launch.argument_count = run.argument_count;
  std::copy(run.values, run.values + run.argument_count, launch.args);
  launch.dims = orv_cpu_dims{run.grid.x, run.grid.y, run.grid.z, run.block.x, run.block.y, run.block.z};
  launch.args[run.argument_count] = &launch.dims;
  launch.block_count = plan.block_count;
  launch.blocks_per_task = plan.blocks_per_task;
  launch.shared = shared.get();
  launch.stride = plan.stride;
  launch.stacks = &stacks;

  if (!useSharedWorkOnThisThread()) return ORV_InvalidCommand;
  ThreadPool::Waiting waiting(*workers);
  dispatch(*workers, launch, count);
  launch.completion.wait();
  if (launch.failure.failed()) {
    CPU_ERROR("runCommand: a task of the launch failed: {}", launch.failure.text());
    return ORV_InvalidCommand;
  }
  return ORV_Success;
}

}  // namespace orv::rt
