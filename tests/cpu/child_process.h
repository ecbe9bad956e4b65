#pragma once
// Waiting for a forked child whose fault would be a hang.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace orv_test {

// What waitForChild gives for a child that hung: it was killed at the limit.
constexpr int kChildHung = 1000;

// The child's exit status, minus the signal that ended it, or kChildHung.
inline int waitForChild(pid_t child, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (done < 0) return kChildHung;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return kChildHung;
}

}  // namespace orv_test
