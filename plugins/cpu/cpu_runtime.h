#pragma once

#include "buffer.h"
#include "cpu_command.h"
#include "cpu_schedule.h"
#include "id_pool.h"
#include "pmr_pool.h"
#include "processor_info.h"
#include "thread_pool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace orv::rt {

// The kind of each object type the runtime gives ids to (libraries and
// kernels are loader handles and addresses, looked up untyped).
template <>
struct KindOf<Buffer> {
  static constexpr ObjectKind value = ObjectKind::Buffer;
};
template <>
struct KindOf<CpuSchedule> {
  static constexpr ObjectKind value = ObjectKind::Schedule;
};
template <>
struct KindOf<CpuCommand> {
  static constexpr ObjectKind value = ObjectKind::Command;
};

using IdPool = Pool<Object, 1024>;
// Holds one object against release for the length of an entry-point call.
using ObjectPin = PinSet<IdPool, 1>;

// A new object and its id; both empty (null, id -1) when no id was left.
template <typename T>
struct Created {
  T* object = nullptr;
  ObjectRef ref;
};

// A step of create that does nothing.
struct NoStep {
  template <typename... Args>
  void operator()(Args&&...) const {}
};

class FiberStackBudget;

// Everything the CPU plugin knows, built on the first plugin call and never
// destroyed (getRuntime).
class CpuRuntime {
 public:
  CpuRuntime();
  ~CpuRuntime();

  CpuRuntime(const CpuRuntime&) = delete;
  CpuRuntime& operator=(const CpuRuntime&) = delete;

  // Whether id names the device.
  bool isDevice(std::int32_t id) const { return pool.kindOf(id) == ObjectKind::Device; }

  // Constructs a T in objects and gives it a new id of its kind, all or
  // nothing: when the construction, the id or attach(object, ref) fails,
  // the id is given back, the object destroyed and undo() run (for what
  // the caller made for it), and the failure propagates. attach runs once
  // the id exists: a command joins its schedule's list.
  template <typename T, typename Undo = NoStep, typename Attach = NoStep, typename... Args>
  Created<T> create(SynchronizedPmrPool<T>& objects, Undo undo, Attach attach, Args&&... args);

  // The workers of this process. A child of fork has none of its parent's
  // worker threads: its first launch starts a fresh pool, and the parent's
  // pool is left as it is, never joined (its threads and locks are not the
  // child's). Null, with an error line, when a fresh pool cannot be started.
  ThreadPool* launchWorkers();

  // Gives back the id of ref's object, waiting for the launches that pin
  // it. Kernel code (a worker thread) cannot wait for them, since one may be
  // its own launch: a pinned object is then refused with an error line.
  bool releaseObject(ObjectRef ref, ObjectKind kind);

  // The fork handlers: every lock of the runtime (the workers' mutex, the id
  // pool, the live schedules and commands, the allocation pools, the lock
  // under which threads make their fiber schedulers and the stack budget) is
  // taken before the process forks and given back after it, in the parent
  // and in the child, so that the child finds them all free whatever the
  // parent's other threads were doing. Called by the forking thread only.
  void lockForFork();
  void unlockAfterFork(bool child);

  IdPool pool;
  ProcessorInfo processors;
  std::uint32_t processor_count;

 private:
  // Owned; a pool made before a fork is leaked in the child.
  std::atomic<ThreadPool*> workers_;
  // The fork generation (see forkGeneration) the pool was started in.
  std::atomic<std::uint64_t> workers_generation_;
  std::mutex workers_mutex_;
  // The stack budget locked by lockForFork; null when it could not be made.
  FiberStackBudget* fork_stacks_ = nullptr;
  // Whether the forking thread is a worker (kernel code forks).
  bool fork_on_worker_ = false;

 public:
  SynchronizedPmrPool<Buffer> buffers;
  SynchronizedPmrPool<CpuCommand> commands;
  SynchronizedPmrPool<CpuSchedule> schedules;
};

// How many forks lie between the process that loaded the plugin and this
// one; each child counts one more than its parent.
std::uint64_t forkGeneration();

// The runtime, built by the first caller (thread-safe); throws when it
// cannot be built, and the next call tries again.
CpuRuntime& getRuntime();

template <typename T, typename Undo, typename Attach, typename... Args>
Created<T> CpuRuntime::create(SynchronizedPmrPool<T>& objects, Undo undo, Attach attach, Args&&... args) {
  T* object = nullptr;
  ObjectRef ref;
  try {
    object = objects.construct(std::forward<Args>(args)...);
    ref = pool.acquireRef(Object(object, false), KindOf<T>::value);
    if (ref.id >= 0) {
      attach(object, ref);
      return Created<T>{object, ref};
    }
  } catch (...) {
    // An id that cannot be given back keeps its object alive, so that
    // it does not name freed memory.
    if (ref.id >= 0) pool.release(ref, KindOf<T>::value);
    objects.destroy(object);
    undo();
    throw;
  }
  objects.destroy(object);
  undo();
  return Created<T>{};
}

}  // namespace orv::rt
