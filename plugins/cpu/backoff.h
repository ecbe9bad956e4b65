#pragma once

#include <chrono>
#include <thread>

namespace orv::rt {

// One step of a polling loop: lets the processor know the thread only waits.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// How a polling loop paces itself. Round counts are powers of two; zero
// turns a step off.
//
// The loops that wait for another thread's work yield at their first pause
// too: the plugin's threads are one more than there are processors and two
// of them often share one, and a worker that polls on after its task would
// keep the other (a worker with a task, or the launching thread waiting to
// see the launch end) off for a whole yield period. A hand-over waits for a
// step of a few instructions on another processor and does not.
struct Cadence {
  unsigned yield_every;              // rounds between yields to other threads
  bool yield_first;                  // also yield at the first pause
  unsigned look_every;               // rounds between looks at the clock
  std::chrono::microseconds budget;  // polling time before the loop blocks
  unsigned max_rounds;               // rounds before the loop blocks
};

// The launching thread waiting for a launch's tasks: it is one thread more
// than there are processors, so it yields often and sleeps soon.
inline constexpr Cadence kLaunchWait{256, true, 64, std::chrono::microseconds(100), 0};
// An idle worker: long enough to catch the next launch of a host loop
// (waking a sleeping thread can cost tens of microseconds, more than a
// launch), short enough to cost nothing noticeable when the host goes quiet.
// Its yields hand the processor to a preempted worker that holds a task,
// when there are more threads than processors. A longer budget costs
// launches that run for milliseconds: workers that finished their part
// poll on beside the ones still running (triad bandwidth fell from about
// 48 to 35 GB/s with 4 ms).
//
// Where launches were slow: with the workers filling the processors, a
// worker that had slept was woken at every launch and, finding the tasks
// taken by the pollers, slept again at once instead of polling; it stayed a
// sleeper for tens of launches, and the launching thread woke each sleeper
// with a call of its own, some 15 us each on a virtual machine, while the
// woken one waited for its idle processor to resume. The pool now lets a
// woken worker poll again and wakes its sleepers with one call
// (ThreadPool). The budget still counts from the worker's last task: a
// worker that gets no task for that long sleeps even while launches go on,
// which, with busy processes on the machine, leaves the processors to the
// workers that have tasks and to the launching thread.
inline constexpr Cadence kIdleWorker{1024, true, 64, std::chrono::microseconds(1000), 0};
// Another thread is in the middle of a step of a few instructions (moving a
// task, setting a flag): never give up, but yield now and then in case it
// lost its processor.
inline constexpr Cadence kHandOver{256, false, 0, {}, 0};
// A lock whose holders keep it for a few instructions: a blocked std::mutex
// sleeps in the kernel at once, so trying for a while first is far cheaper.
inline constexpr Cadence kLockTry{0, false, 0, {}, 2000};

// Paces one polling loop by its cadence:
//   for (Backoff backoff(kLaunchWait); !done(); backoff.pause())
//     if (!backoff.polling()) { block(); break; }
class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Backoff(const Cadence& cadence) : cadence_(cadence) {
    if (cadence_.look_every != 0) start_ = Clock::now();
  }

  // Whether this round looks at the clock; a loop puts its slower checks on
  // the same rounds.
  bool looking() const { return cadence_.look_every != 0 && (round_ & (cadence_.look_every - 1)) == 0; }

  // False once the loop should block instead of polling: its rounds or its
  // time are spent. Time is read only on looking rounds.
  bool polling() const {
    if (cadence_.max_rounds != 0 && round_ > cadence_.max_rounds) return false;
    if (!looking() || cadence_.budget.count() == 0) return true;
    return Clock::now() - start_ < cadence_.budget;
  }

  // Ends a round.
  void pause() {
    cpuRelax();
    const unsigned phase = cadence_.yield_first ? 1 : 0;
    if (cadence_.yield_every != 0 && ((round_ - phase) & (cadence_.yield_every - 1)) == 0) std::this_thread::yield();
    ++round_;
  }

 private:
  Cadence cadence_;
  unsigned round_ = 1;
  Clock::time_point start_{};
};

}  // namespace orv::rt
