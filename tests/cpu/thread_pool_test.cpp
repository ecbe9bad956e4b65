// The worker pool, at several worker counts.
#include "fake_thread_policy.h"
#include "thread_pool.h"

#include "orvane/log.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using orv::rt::ThreadPool;
using namespace std::chrono_literals;

namespace {

// The parameter is the number of workers, so expected counts below are written in terms of
// GetParam() and must hold for a pool of one as well as for one with more workers than the machine
// has processors.
class ThreadPoolAt : public ::testing::TestWithParam<unsigned> {};

TEST_P(ThreadPoolAt, RunsEveryTaskAndDrainsOnDestruction) {
  std::atomic<int> ran{0};
  std::vector<std::future<void>> futures;
  {
    ThreadPool pool(GetParam());
    EXPECT_EQ(pool.size(), GetParam());
    // The first tasks hold their workers so that most of the rest is
    // still queued when the pool is destroyed.
    for (unsigned i = 0; i < GetParam(); ++i)
      futures.push_back(pool.enqueue([&] {
        std::this_thread::sleep_for(20ms);
        ++ran;
      }));
    for (int i = 0; i < 500; ++i) futures.push_back(pool.enqueue([&] { ++ran; }));
  }
  // With 3 workers this is 3 + 500 = 503. The counter and the futures are declared outside the
  // block because queued tasks still write to them while the destructor drains the queue.
  EXPECT_EQ(ran.load(), static_cast<int>(GetParam()) + 500);
  // A wait of zero only asks for the state: a future that is not ready here would mean the
  // destructor returned before its task had finished.
  for (auto& f : futures) EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
}

TEST_P(ThreadPoolAt, AFailingTaskKeepsItsFailureAndTheWorkerGoesOn) {
  ThreadPool pool(GetParam());
  std::vector<std::future<void>> failing;
  std::vector<std::future<void>> fine;
  std::atomic<int> ran{0};
  // There are three times as many throwing tasks as workers. A pool that lost a worker to each
  // exception would have none left, and the get() calls on the other futures would never return.
  for (unsigned i = 0; i < 3 * GetParam(); ++i) {
    failing.push_back(pool.enqueue([] { throw std::logic_error("kernel failed"); }));
    fine.push_back(pool.enqueue([&] { ++ran; }));
  }
  for (auto& f : failing) EXPECT_THROW(f.get(), std::logic_error);
  for (auto& f : fine) EXPECT_NO_THROW(f.get());
  EXPECT_EQ(ran.load(), static_cast<int>(3 * GetParam()));
}

TEST_P(ThreadPoolAt, BatchesRunEachIndexOnce) {
  ThreadPool pool(GetParam());
  // 37 is prime, so for every worker count above 1 the batch does not divide evenly among the
  // workers.
  std::vector<std::atomic<int>> hits(37);
  std::atomic<int> done{0};
  std::size_t queued = pool.enqueueBatch(hits.size(), [&](std::size_t i) -> ThreadPool::Task {
    // The index is copied because the maker's parameter is gone by the time the task runs; the
    // counters outlive the task and are taken by reference.
    return [&, i] {
      ++hits[i];
      ++done;
    };
  });
  EXPECT_EQ(queued, hits.size());
  // A batch hands back no futures, so completion is polled through the counter. The deadline turns
  // a lost task into a failed expectation instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done.load() < static_cast<int>(hits.size()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST_P(ThreadPoolAt, EnqueueIsRefusedOnceStopping) {
  std::atomic<bool> destroying{false};
  std::string message;
  {
    ThreadPool pool(GetParam());
    // This task occupies a worker across the start of the destructor and keeps enqueueing from
    // inside the pool. Calls made before the pool is marked as stopping are accepted; the first
    // one after that throws. If none ever throws, the loop ends after 10 s and the message stays
    // empty.
    pool.enqueue([&] {
      while (!destroying.load()) std::this_thread::yield();
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < deadline) {
        try {
          pool.enqueue([] {});
        } catch (const std::runtime_error& error) {
          message = error.what();
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    // Must be the last statement of the block, so that the pool's destructor follows at once.
    destroying = true;
  }
  EXPECT_EQ(message, "enqueue on stopped ThreadPool");
}

TEST_P(ThreadPoolAt, TasksFromSeveralThreadsAllRun) {
  ThreadPool pool(GetParam());
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&] {
      std::vector<std::future<void>> futures;
      for (int i = 0; i < 200; ++i) futures.push_back(pool.enqueue([&] { ++ran; }));
      for (auto& f : futures) f.get();
    });
  for (auto& t : producers) t.join();
  EXPECT_EQ(ran.load(), 800);
}

// Back-to-back batches keep the workers polling, so most tasks are handed
// over directly while other producers queue theirs: each runs exactly once.
TEST_P(ThreadPoolAt, BackToBackBatchesFromSeveralThreadsRunEachTaskOnce) {
  ThreadPool pool(GetParam());
  constexpr int kProducers = 3, kRounds = 300;
  // One task more than there are workers, so a batch cannot be served by giving each worker a
  // single task.
  const std::size_t width = GetParam() + 1;
  std::vector<std::atomic<int>> hits(kProducers * kRounds * width);
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t)
    producers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::atomic<std::size_t> done{0};
        // Each producer and round has its own row of counters. With 2 workers the width is 3, so
        // producer 1 in round 2 starts at (1 * 300 + 2) * 3 = 906 and uses 906 to 908.
        std::atomic<int>* row = &hits[(t * kRounds + round) * width];
        pool.enqueueBatch(width, [&](std::size_t i) -> ThreadPool::Task {
          return [&, i] {
            ++row[i];
            // Must stay the task's last access: row and done live on the producer's stack, and the
            // producer leaves the round as soon as done reaches the width.
            ++done;
          };
        });
        while (done.load() < width) std::this_thread::yield();
      }
    });
  for (auto& t : producers) t.join();
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
}

// A batch whose task maker fails part way queues what was made before; only
// those run, once each.
TEST_P(ThreadPoolAt, ABatchCutShortRunsExactlyWhatWasQueued) {
  ThreadPool pool(GetParam());
  std::atomic<int> ran{0};
  // Indexes 0 to 4 yield tasks and index 5 throws. The exception does not reach the caller here;
  // the shortened count of 5 is what reports it.
  const std::size_t queued = pool.enqueueBatch(8, [&](std::size_t i) -> ThreadPool::Task {
    if (i == 5) throw std::bad_alloc();
    return [&] { ++ran; };
  });
  EXPECT_EQ(queued, 5u);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ran.load() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Leaves time for a task that runs twice, or one that should not exist, to push the count above
  // 5.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran.load(), 5);
  // When the very first task cannot be made, nothing is queued and the exception is passed on
  // instead of a count of 0.
  EXPECT_THROW(pool.enqueueBatch(3, [](std::size_t) -> ThreadPool::Task { throw std::bad_alloc(); }), std::bad_alloc);
}

// Tasks handed to polling workers the moment before destruction still run.
TEST_P(ThreadPoolAt, DestroyingRightAfterABatchRunsItWhole) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<std::size_t> ran{0};
    {
      ThreadPool pool(GetParam());
      // A first batch, waited for, leaves the workers polling.
      pool.enqueueBatch(GetParam(), [&](std::size_t) -> ThreadPool::Task { return [&] { ++ran; }; });
      while (ran.load() < GetParam()) std::this_thread::yield();
      // Twice as many tasks as workers, so some must wait in the queue while others are handed
      // over. With 3 workers the total is 3 + 6 = 9.
      pool.enqueueBatch(2 * GetParam(), [&](std::size_t) -> ThreadPool::Task { return [&] { ++ran; }; });
    }
    ASSERT_EQ(ran.load(), 3 * GetParam()) << "round " << round;
  }
}

TEST_P(ThreadPoolAt, SleepingWorkersWakeForNewTasks) {
  ThreadPool pool(GetParam());
  std::atomic<int> ran{0};
  for (int round = 1; round <= 3; ++round) {
    // Long enough for every idle worker to stop polling and sleep.
    std::this_thread::sleep_for(5ms);
    std::vector<std::future<void>> futures;
    for (unsigned i = 0; i < 2 * GetParam(); ++i) futures.push_back(pool.enqueue([&] { ++ran; }));
    // The bounded wait makes a missed wake-up fail the test rather than block it.
    for (auto& f : futures) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran.load(), round * 2 * static_cast<int>(GetParam()));
  }
}

TEST_P(ThreadPoolAt, OnlyTasksRunOnAWorkerThread) {
  EXPECT_FALSE(ThreadPool::onWorkerThread());
  std::atomic<int> onWorker{0};
  {
    ThreadPool pool(GetParam());
    std::vector<std::future<void>> futures;
    for (unsigned i = 0; i < 2 * GetParam(); ++i)
      futures.push_back(pool.enqueue([&] { onWorker += ThreadPool::onWorkerThread() ? 1 : 0; }));
    for (auto& future : futures) future.get();
    // The answer depends on the calling thread, not on whether a pool exists: the host thread gets
    // false while the workers are alive.
    EXPECT_FALSE(ThreadPool::onWorkerThread());
  }
  EXPECT_EQ(onWorker.load(), static_cast<int>(2 * GetParam()));
}

// Each task of a batch waits until all have started, so the batch ends only
// if it woke a worker for every task.
TEST_P(ThreadPoolAt, ABatchAfterIdleWakesAWorkerForEveryTask) {
  ThreadPool pool(GetParam());
  for (int round = 1; round <= 3; ++round) {
    // Long enough for every idle worker to stop polling and sleep.
    std::this_thread::sleep_for(20ms);
    // With 3 workers of which only 2 wake, both running tasks wait with started at 2. The first to
    // give up after 10 s does not count itself in met, so met ends below 3.
    std::atomic<unsigned> started{0}, met{0}, done{0};
    pool.enqueueBatch(GetParam(), [&](std::size_t) -> ThreadPool::Task {
      return [&] {
        ++started;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (started.load() < GetParam() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (started.load() == GetParam()) ++met;
        // Comes after met, so that the host reads the final value, and last, because these
        // counters end with the round.
        ++done;
      };
    });
    while (done.load() < GetParam()) std::this_thread::yield();
    ASSERT_EQ(met.load(), GetParam()) << "round " << round;
  }
}

// Names of this process's threads, other than the calling one, that are
// running or ready to run.
std::vector<std::string> otherThreadsAwake() {
  std::vector<std::string> awake;
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return awake;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || self == entry->d_name) continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread name stands in parentheses and may itself contain spaces or a closing one. In "12
    // (a) b) S 1" the search from the end finds the second, and the state is two characters
    // further on.
    const std::size_t end = line.rfind(')');  // the state follows the name
    // A thread that ended after being listed leaves the line empty and is not counted.
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'R') awake.push_back(entry->d_name);
  }
  closedir(tasks);
  return awake;
}

// Once the host stops launching, idle workers stop polling within a few
// milliseconds; the bound here only leaves room for a loaded machine.
TEST_P(ThreadPoolAt, IdleWorkersSleepOnceLaunchesStop) {
  ThreadPool pool(GetParam());
  for (int round = 0; round < 200; ++round) {
    std::atomic<std::size_t> done{0};
    pool.enqueueBatch(GetParam(), [&](std::size_t) -> ThreadPool::Task { return [&] { ++done; }; });
    while (done.load() < GetParam()) std::this_thread::yield();
  }
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::vector<std::string> awake = otherThreadsAwake();
  // One sample may catch a thread that is just about to sleep, so sampling repeats until none is
  // awake or the time is up.
  while (!awake.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    awake = otherThreadsAwake();
  }
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(awake.empty()) << awake.size() << " threads still polling, the first " << awake.front();
}

// The generated test names end in the index of the value, not in the worker count: the suffix /3
// means 8 workers.
INSTANTIATE_TEST_SUITE_P(Workers, ThreadPoolAt, ::testing::Values(1u, 2u, 3u, 8u, 17u));

// Draining on destruction is the workers' job: with none, the destructor must still return,
// leaving the task unrun.
TEST(ThreadPool, WithoutWorkersQueuedTasksNeverRun) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(0);
    auto future = pool.enqueue([&] { ++ran; });
    EXPECT_EQ(future.wait_for(10ms), std::future_status::timeout);
  }
  EXPECT_EQ(ran.load(), 0);
}

// The affinity tests need the log file of their own process: ctest runs them
// alone with ORVANE_LOG_ENABLE=1 and ORVANE_LOG_FILE set.
std::string logFile() {
  const char* path = std::getenv("ORVANE_LOG_FILE");
  return path ? path : "";
}

// Counts occurrences from byte offset `from` to the end of the file, which keeps lines logged
// before the test out of the result.
std::size_t countInLog(const std::string& needle, std::streamoff from) {
  std::ifstream in(logFile());
  in.seekg(from);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  std::size_t count = 0;
  for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++count;
  return count;
}

std::streamoff logEnd() {
  // Lines still buffered by the logger would otherwise be missing from the file and from its size.
  orvane::LogManager::getInstance().getLogger()->flush();
  std::ifstream in(logFile(), std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

TEST(AffinityNote, IsLoggedOnceAcrossAllWorkersAndPools) {
  if (logFile().empty()) GTEST_SKIP() << "needs ORVANE_LOG_FILE";
  ASSERT_TRUE(orvane::LogManager::getInstance().isOpen());
  std::streamoff start = logEnd();
  // Set before any pool exists, since the workers meet this result as they start.
  orv_test::fake_affinity_result = 46;
  int started = 0;
  for (unsigned workers : {1u, 4u, 15u, 32u}) {
    ThreadPool pool(workers);
    std::vector<std::future<void>> futures;
    for (unsigned i = 0; i < workers; ++i) futures.push_back(pool.enqueue([] {}));
    for (auto& f : futures) f.get();
    started += static_cast<int>(workers);
  }
  // Called for its flush only; the offset is not needed.
  logEnd();
  // 1 + 4 + 15 + 32 = 52 workers start, yet one note is expected. A note logged earlier in the
  // same process would lie before `start` and leave 0 here.
  EXPECT_EQ(countInLog("Note: Thread affinity not available (KERN_POLICY_STATIC). Using QoS classes instead "
                       "for thread scheduling hints.",
                       start),
            1u);
  // The 14 characters of the module name are followed by 6 spaces. The count of 1 also means that
  // the pools log no other line under this module.
  EXPECT_EQ(countInLog("orv-api:cpu_rt      ", start), 1u) << "module column, 20 wide";
  // A lower bound, because the fake's counters are not reset here and may include earlier calls.
  EXPECT_GE(orv_test::fake_qos_calls.load(), started);
  EXPECT_GE(orv_test::fake_precedence_calls.load(), started);
}

TEST(AffinityNote, OtherRefusalsAreLoggedByEveryWorker) {
  if (logFile().empty()) GTEST_SKIP() << "needs ORVANE_LOG_FILE";
  std::streamoff start = logEnd();
  orv_test::fake_affinity_result = 5;
  { ThreadPool pool(6); }
  // Restored only after the pool's block has closed, so that all six workers have met the result
  // 5.
  orv_test::fake_affinity_result = 46;
  logEnd();
  EXPECT_EQ(countInLog("Warning: thread_policy_set failed with error: 5", start), 6u);
}

}  // namespace
