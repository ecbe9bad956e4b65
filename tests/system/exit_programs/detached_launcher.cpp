// A detached thread launches in a loop while main returns: the process ends
// during one of its launches, or between two, without waiting for it.
#include <atomic>
#include <thread>

#include "exit_scale.h"

int main() {
  // The thread's own, never destroyed: reachable from its stack.
  auto* launch = new exit_programs::ScaleLaunch;
  launch->make();
  static std::atomic<int> runs{0};
  std::thread([launch] {
    for (;;) {
      launch->run();
      runs.fetch_add(1);
    }
  }).detach();
  while (runs.load() < 3) std::this_thread::yield();
  return 0;
}
