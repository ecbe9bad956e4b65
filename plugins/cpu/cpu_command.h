#pragma once

#include "command.h"
#include "id_pool.h"

#include "orvane/cpu_kernel.h"

#include <cstddef>
#include <utility>

namespace orv::rt {

class CpuRuntime;

constexpr int kKernelPositions = ORV_CPU_KERNEL_POSITION_COUNT;

template <std::size_t>
using KernelPosition = void*;
template <std::size_t... I>
auto kernelEntryType(std::index_sequence<I...>) -> void (*)(KernelPosition<I>...);

// A kernel entry point: kKernelPositions untyped pointers in, nothing out.
using KernelEntry = decltype(kernelEntryType(std::make_index_sequence<kKernelPositions>{}));

// Kernels see at most this many arguments: one position is kept for the dims.
constexpr int kMaxKernelArguments = kKernelPositions - 1;

// What a launch holds against release: the kernel's library and its buffers.
using LaunchPins = PinSet<Pool<Object, 1024>, kMaxKernelArguments + 1>;

class CpuCommand : public Command<KernelEntry, int, int> {
 public:
  // library names the library the kernel came from, checked at every run.
  CpuCommand(KernelEntry entry, unsigned settings, CpuRuntime* runtime, ObjectRef library)
      : Command(entry, settings), runtime_(runtime), library_(library) {}
  ~CpuCommand() override = default;

  // Launches the command over its grid on the worker pool and returns when
  // every task has finished: 0, -82 (too many arguments, block.x above
  // 1024, a failed task, a grid or shared memory too large), -48 (the kernel's library was
  // released) or -81 (a buffer argument was released).
  int runCommand(int stream) override;
  void release() override {}

  int number() const { return number_; }

  // The command's own id, by which its schedule's release gives it back.
  ObjectRef ref() const { return ref_; }
  void setRef(ObjectRef ref) { ref_ = ref; }

 private:
  // What a run reads of the command, copied at once under its lock, so that
  // a finalize or an argument set from another thread during the run cannot
  // give the checks, the plan and the kernels different values.
  struct RunSnapshot {
    int argument_count = 0;
    void* values[kMaxKernelArguments] = {};
    ObjectRef buffers[kMaxKernelArguments];
    orv_dim3 grid{};
    orv_dim3 block{};
    unsigned shared_memory = 0;
  };
  void takeSnapshot(RunSnapshot* snapshot) const;
  int pinObjectsInUse(const RunSnapshot& snapshot, LaunchPins& pins) const;

  CpuRuntime* runtime_;
  ObjectRef library_;
  ObjectRef ref_;
};

}  // namespace orv::rt
