// Launching one command: blocks split into runs of consecutive blocks, one
// task per processor at most, block.x fibers per task sharing a barrier.
#include "cpu_command.h"

#include "cpu_relax.h"
#include "cpu_runtime.h"
#include "fiber_stack_cache.h"

#include "orvane/cpu_kernel.h"

#include <boost/context/detail/exception.hpp>
#include <boost/fiber/algo/shared_work.hpp>
#include <boost/fiber/all.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Waits on a task's block barrier; true in one call of each round. Local to
// the plugin: kernels wait on the barrier pointer they receive, with the
// same Boost.Fiber library.
extern "C" __attribute__((visibility("hidden"))) bool _cpu_barrier(void* barrier) {
    return static_cast<boost::fibers::barrier*>(barrier)->wait();
}

namespace orv::rt {

namespace {

constexpr std::uint64_t kSharedAlignment = 64;
constexpr std::uint64_t kMaxBlocks = 2147483647;

// Fibers per task at most. Each fiber takes a guarded stack (two memory
// mappings) and a process has about 65,530 mappings (vm.max_map_count): 15
// workers of 1024 fibers take 30,720, leaving room for everything else; 4096
// would not fit. Beyond that a launch could take gigabytes of stacks.
constexpr std::uint32_t kMaxBlockX = 1024;

// How long the launching thread polls for the last task before it sleeps.
constexpr auto kWaitSpin = std::chrono::microseconds(100);

static_assert(sizeof(orv_cpu_dims) == 24, "dims record is 24 bytes");
static_assert(sizeof(orv_cpu_launch_context) == 20, "launch context is 20 bytes");

// Lives on the launching thread until every task has finished.
struct Launch {
    KernelEntry entry = nullptr;
    void* args[32] = {};
    int argument_count = 0;
    orv_cpu_dims dims{};
    std::int64_t block_count = 0;
    std::int64_t blocks_per_task = 0;
    unsigned char* shared = nullptr;
    std::uint64_t stride = 0;

    // Tasks not yet ended. The last task to end wakes the launching thread
    // if it sleeps, then sets exited: nothing touches the launch after that.
    std::atomic<std::size_t> remaining{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> sleeping{false};
    std::atomic<bool> exited{false};
    std::mutex mutex;
    std::condition_variable finished;

    void taskEnded(std::size_t count = 1) {
        if (remaining.fetch_sub(count) != count) return;
        if (sleeping.load()) {
            std::lock_guard<std::mutex> lock(mutex);
            finished.notify_one();
        }
        exited.store(true, std::memory_order_release);
    }

    void wait() {
        auto deadline = std::chrono::steady_clock::now() + kWaitSpin;
        for (unsigned round = 1; remaining.load(std::memory_order_acquire) != 0; ++round) {
            cpuRelax();
            // The launching thread is one thread more than there are
            // processors: it yields now and then rather than keep a worker
            // off its processor.
            if ((round & 255) == 0) std::this_thread::yield();
            if ((round & 63) == 0 && std::chrono::steady_clock::now() >= deadline) {
                std::unique_lock<std::mutex> lock(mutex);
                sleeping.store(true);
                finished.wait(lock, [this] { return remaining.load() == 0; });
                break;
            }
        }
        while (!exited.load(std::memory_order_acquire)) cpuRelax();
    }
};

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
    void* p[32];
    std::copy(std::begin(launch.args), std::end(launch.args), p);
    int k = launch.argument_count;
    if (k + 1 < 32) p[k + 1] = &context;
    if (k + 2 < 32) p[k + 2] = task.slice;
    if (k + 3 < 32) p[k + 3] = task.barrier;
    bool failed = false;
    try {
        launch.entry(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                     p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28],
                     p[29], p[30], p[31]);
    } catch (const boost::context::detail::forced_unwind&) {
        throw;
    } catch (...) {
        failed = true;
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
    FiberStackCache& cache = FiberStackCache::local();
    static thread_local std::vector<boost::context::stack_context> stacks;
    static thread_local std::vector<boost::fibers::fiber> fibers;

    std::int64_t first = static_cast<std::int64_t>(i) * launch.blocks_per_task;
    std::int64_t end = std::min(first + launch.blocks_per_task, launch.block_count);
    std::uint32_t width = launch.dims.block_x;

    // Every stack is had before the first fiber starts: a task either runs
    // all its fibers or none, so no fiber waits for a partner never made.
    stacks.clear();
    stacks.reserve(width);
    fibers.reserve(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        boost::context::stack_context stack;
        if (!cache.take(&stack)) {
            for (auto& s : stacks) cache.give(s);
            stacks.clear();
            return false;
        }
        stacks.push_back(stack);
    }

    boost::fibers::barrier barrier(width);
    TaskState task{&launch, static_cast<std::int32_t>(std::min<std::int64_t>(first, kMaxBlocks)),
                   static_cast<std::int32_t>(end),
                   launch.shared ? launch.shared + launch.stride * i : nullptr, &barrier, width};
    std::uint32_t made = 0;
    try {
        for (; made < width; ++made)
            fibers.emplace_back(std::allocator_arg, PreparedStack(&cache, stacks[made]),
                                [&task, made] { runFiber(task, static_cast<std::int32_t>(made)); });
    } catch (...) {
        // Fibers made so far have not run yet: they return at once.
        task.abandon = true;
        for (std::uint32_t x = made; x < width; ++x) cache.give(stacks[x]);
    }
    for (auto& fiber : fibers) fiber.join();
    fibers.clear();
    stacks.clear();
    return !task.abandon && !task.failed;
}

// The launching thread runs no fibers of its own; the algorithm is installed
// once per thread rather than at every launch.
void useSharedWorkOnThisThread() {
    static thread_local bool installed = false;
    if (installed) return;
    boost::fibers::use_scheduling_algorithm<boost::fibers::algo::shared_work>();
    installed = true;
}

struct AlignedFree {
    void operator()(unsigned char* p) const { std::free(p); }
};

} // namespace

int CpuCommand::pinObjectsInUse(LaunchPins& pins) const {
    if (!pins.pin(library_, ObjectKind::Library)) {
        CPU_ERROR("runCommand: the kernel's library has been released");
        return ORV_InvalidKernel;
    }
    for (int i = 0; i < argument_count_; ++i) {
        const Slot& slot = arguments_[i];
        if (slot.buffer.id >= 0 && !pins.pin(slot.buffer, ObjectKind::Buffer)) {
            CPU_ERROR("runCommand: the buffer of argument {} has been released", i);
            return ORV_InvalidBuffer;
        }
    }
    return ORV_Success;
}

int CpuCommand::runCommand(int) {
    CPU_INFO("runCommand {:x} - {}", reinterpret_cast<std::uintptr_t>(entry_), number_);
    if (argument_count_ > kMaxKernelArguments) {
        CPU_ERROR("Too many arguments for kernel");
        return ORV_InvalidCommand;
    }
    if (block_.x > kMaxBlockX) {
        CPU_ERROR("runCommand: block.x {} is above the limit of {}", block_.x, kMaxBlockX);
        return ORV_InvalidCommand;
    }
    // Held until every task has ended, so a release from another thread
    // waits for the launch instead of pulling memory or code from under it.
    LaunchPins pins(runtime_->pool);
    if (int status = pinObjectsInUse(pins); status != ORV_Success) return status;

    Launch launch;
    launch.entry = entry_;
    launch.argument_count = argument_count_;
    for (int i = 0; i < argument_count_; ++i) launch.args[i] = arguments_[i].value;
    launch.dims = orv_cpu_dims{grid_.x, grid_.y, grid_.z, block_.x, block_.y, block_.z};
    launch.args[argument_count_] = &launch.dims;

    std::uint64_t blocks = 0;
    if (__builtin_mul_overflow(std::uint64_t{grid_.x}, std::uint64_t{grid_.y}, &blocks) ||
        __builtin_mul_overflow(blocks, std::uint64_t{grid_.z}, &blocks) || blocks > kMaxBlocks) {
        CPU_ERROR("runCommand: a grid of {} x {} x {} blocks is too large", grid_.x, grid_.y, grid_.z);
        return ORV_InvalidCommand;
    }
    std::int64_t threads = runtime_->processor_count;
    std::int64_t tasks = std::min<std::int64_t>(static_cast<std::int64_t>(blocks), threads);
    launch.block_count = static_cast<std::int64_t>(blocks);
    launch.blocks_per_task = tasks > 0 ? (launch.block_count + tasks - 1) / tasks : 0;
    // No fiber means no kernel call: nothing to run, and no barrier of zero.
    std::int64_t launched = block_.x == 0 ? 0 : tasks;

    std::unique_ptr<unsigned char, AlignedFree> shared;
    if (shared_memory_ != 0 && launched > 0) {
        std::uint64_t stride = (std::uint64_t{shared_memory_} + kSharedAlignment - 1) / kSharedAlignment *
                                   kSharedAlignment +
                               kSharedAlignment * block_.x;
        std::uint64_t total = 0;
        if (__builtin_mul_overflow(stride, static_cast<std::uint64_t>(launched), &total)) {
            CPU_ERROR("runCommand: shared memory of {} bytes per task is too large", stride);
            return ORV_InvalidCommand;
        }
        shared.reset(static_cast<unsigned char*>(std::aligned_alloc(kSharedAlignment, total)));
        if (!shared) {
            CPU_ERROR("runCommand: shared memory of {} bytes cannot be allocated", total);
            return ORV_InvalidCommand;
        }
        launch.shared = shared.get();
        launch.stride = stride;
    }

    CPU_INFO("global_size: {}, thread_count: {}, max_threads: {}, consecutive_blocks: {}", launch.block_count,
             threads, tasks, launch.blocks_per_task);
    if (launched == 0) return ORV_Success;

    useSharedWorkOnThisThread();

    auto count = static_cast<std::size_t>(launched);
    launch.remaining.store(count);
    std::size_t queued = 0;
    try {
        queued = runtime_->workers.enqueueBatch(count, [&launch](std::size_t i) -> ThreadPool::Task {
            return [&launch, i] {
                bool ok = false;
                try {
                    ok = runTask(launch, i);
                } catch (...) {
                }
                if (!ok) launch.failed.store(true);
                launch.taskEnded();
            };
        });
    } catch (const std::exception& error) {
        CPU_ERROR("runCommand: tasks cannot be queued: {}", error.what());
    }
    if (queued < count) {
        launch.failed.store(true);
        launch.taskEnded(count - queued);
    }
    launch.wait();
    if (launch.failed.load()) {
        CPU_ERROR("runCommand: a task of the launch failed");
        return ORV_InvalidCommand;
    }
    return ORV_Success;
}

} // namespace orv::rt
