// Launch figures of the CPU plugin, driven through its C entry points only,
// each beside the same work done with OpenMP and, when its driver is
// installed, PoCL's CPU device. Not a test: run by hand.
//   cpu_bench [repetitions [section]]   section: empty, wide, triad, reduce,
//                                       busy, fresh or pause
// busy (only when asked for): the empty launches beside OpenMP's while 0, 2
// and then 4 other processes each keep one processor busy; each row names the
// load average, since other work on the machine weighs on both sides.
// fresh (only when asked for): new processes in turn, one OpenMP's and one
// the plugin's, each timing its empty launches after a warm-up, with each
// process's medians and the count of slow ones: a process keeps the thread
// placement it starts with, so one process's figures say little.
// pause (only when asked for): the empty launches that follow a 100 ms pause,
// by their place after it, beside the figure of launches in a row.
#include "orvane/plugin_api.h"
#include "pocl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <omp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Plugin {
#define ORV_X_POINTER(number, fn, params) decltype(&::fn) fn = nullptr;
  ORV_FUNCTION_LIST(ORV_X_POINTER)
#undef ORV_X_POINTER
  explicit Plugin(void* handle) {
#define ORV_X_BIND(number, fn, params) fn = reinterpret_cast<decltype(fn)>(dlsym(handle, #fn));
    ORV_FUNCTION_LIST(ORV_X_BIND)
#undef ORV_X_BIND
  }
};

using Clock = std::chrono::steady_clock;

bool skipOpenMp() { return std::getenv("ORV_BENCH_SKIP_OPENMP") != nullptr; }  // for profiling

// True when no thread of this process but the calling one is running or
// ready to run.
bool othersAsleep() {
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return true;
  bool asleep = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || self == entry->d_name) continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');  // the state follows the name
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'R') asleep = false;
  }
  closedir(tasks);
  return asleep;
}

// Idle threads of the previous measurement (ours, OpenMP's or PoCL's) poll
// for a while before they sleep; wait until they all sleep (for a second at
// most) so that they never compete with the next one.
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int wait = 0; wait < 1000 && !othersAsleep(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double loadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Adds one timed sample per repetition, after a short warm-up.
void sampleUs(int repetitions, const std::function<void()>& work, std::vector<double>& samples) {
  settle();
  for (int i = 0; i < std::max(2, repetitions / 10); ++i) work();  // warm-up
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

double quantile(std::vector<double>& samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
}

double medianUs(int repetitions, const std::function<void()>& work) {
  std::vector<double> samples;
  samples.reserve(repetitions);
  sampleUs(repetitions, work, samples);
  std::sort(samples.begin(), samples.end());
  if (std::getenv("ORV_BENCH_SPREAD"))  // for a look at the distribution
    std::printf("    p10 %.2f  p50 %.2f  p90 %.2f us\n", samples[samples.size() / 10], samples[samples.size() / 2],
                samples[samples.size() * 9 / 10]);
  return samples[samples.size() / 2];
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int wrap(Plugin& p, void* host, std::uint64_t bytes) {
  orv_buffer_layout layout{};
  layout.data_type = ORV_DataType_U8;
  layout.rank = 1;
  layout.dims[0] = bytes;
  layout.strides[0] = 1;
  return p.orvCreateBuffer(0, layout, host, 2);
}

void check(int status, const char* what) {
  if (status < 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, status);
    std::exit(1);
  }
}

// Processes that each keep one processor busy until they are stopped, or
// until this one ends.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// pocl is negative when there is no PoCL figure.
void report(const char* what, double ours, double omp, double pocl, const char* target) {
  std::printf("%-44s orvane %10.2f us   openmp %10.2f us   orvane/openmp %6.2fx", what, ours, omp, ours / omp);
  if (pocl > 0) std::printf("   pocl %10.2f us   orvane/pocl %6.2fx", pocl, ours / pocl);
  std::printf("   (%s)\n", target);
}

// The empty launch's medians at block.x 1 and 32, as one child process of
// the fresh section prints them.
struct Medians {
  double width1 = -1;
  double width32 = -1;
};

// Runs this program again with the given section, the environment and the
// processors it was given kept, and reads the medians it prints.
Medians runFresh(int repetitions, const char* section) {
  Medians medians;
  int out[2];
  if (pipe(out) != 0) return medians;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string count = std::to_string(repetitions);
  std::string name = section;
  char* args[] = {const_cast<char*>("cpu_bench"), count.data(), name.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t got; spawned == 0 && (got = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  close(out[0]);
  if (spawned == 0) waitpid(pid, nullptr, 0);
  const std::size_t line = text.find("medians ");
  if (line != std::string::npos) std::sscanf(text.c_str() + line, "medians %lf %lf", &medians.width1, &medians.width32);
  return medians;
}

double medianOf(std::vector<double> values) { return values.empty() ? -1 : quantile(values, 0.5); }

// The fresh section: pairs of new processes, OpenMP's first.
void freshProcesses(int repetitions) {
  const char* pairs_text = std::getenv("ORV_BENCH_FRESH_PAIRS");  // 8 unless told
  const int pairs = pairs_text ? std::max(1, std::atoi(pairs_text)) : 8;
  std::printf("fresh processes: %d pairs, %d empty launches each after %d warm-up, load average %.1f\n", pairs,
              repetitions, std::max(2, repetitions / 10), loadAverage());
  std::vector<Medians> omp, ours;
  for (int pair = 0; pair < pairs; ++pair) {
    omp.push_back(runFresh(repetitions, "fresh-openmp"));
    ours.push_back(runFresh(repetitions, "fresh-orvane"));
    std::printf("  pair %2d   openmp %8.2f / %8.2f us   orvane %8.2f / %8.2f us   (block.x 1 / 32)\n", pair + 1,
                omp.back().width1, omp.back().width32, ours.back().width1, ours.back().width32);
  }
  std::vector<double> omp1, omp32;
  for (const Medians& m : omp) {
    omp1.push_back(m.width1);
    omp32.push_back(m.width32);
  }
  const double base1 = medianOf(omp1), base32 = medianOf(omp32);
  int slow1 = 0, slow32 = 0;
  std::vector<double> ours1, ours32;
  for (const Medians& m : ours) {
    slow1 += m.width1 > 4 * base1 || m.width1 < 0;
    slow32 += m.width32 > 12 * base32 || m.width32 < 0;
    ours1.push_back(m.width1);
    ours32.push_back(m.width32);
  }
  std::printf(
      "fresh processes, block.x 1:  orvane median of medians %8.2f us, openmp %6.2f us, slow (above 4x openmp) %d of "
      "%d\n",
      medianOf(ours1), base1, slow1, pairs);
  std::printf(
      "fresh processes, block.x 32: orvane median of medians %8.2f us, openmp %6.2f us, slow (above 12x openmp) %d "
      "of %d   load average %.1f\n",
      medianOf(ours32), base32, slow32, pairs, loadAverage());
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string only = argc > 2 ? argv[2] : "";
  auto wanted = [&](const char* section) {
    return only.empty() ? std::strcmp(section, "busy") != 0 && std::strcmp(section, "pause") != 0 : only == section;
  };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (only == "fresh") {
    freshProcesses(repetitions);
    return 0;
  }
  void* handle = dlopen(CPURT_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  Plugin p(handle);
  std::int64_t processors = 0;
  size_t size = sizeof processors;
  check(p.orvGetDeviceProperty(0, RP_Size, &processors, &size), "processor count");
  const auto blocks = static_cast<std::uint32_t>(processors);
  omp_set_num_threads(static_cast<int>(processors));
  std::string pocl_missing;
  std::unique_ptr<Pocl> pocl;
  // PoCL's compiler weighs on the memory figure, and the fresh and pause
  // sections have no PoCL side.
  if (std::getenv("ORV_BENCH_SKIP_POCL") || only.rfind("fresh-", 0) == 0 || only == "pause")
    pocl_missing = "skipped";
  else
    pocl = Pocl::open(&pocl_missing);
  std::printf("processors: %lld, repetitions: %d, PoCL: %s, OpenMP threads: %d\n", static_cast<long long>(processors),
              repetitions, pocl ? "CPU device" : pocl_missing.c_str(), omp_get_max_threads());

  int library = p.orvCreateLibraryFromFile(0, BENCH_KERNELS_PATH, 0);
  check(library, "kernel library");
  auto commandOf = [&](const char* kernel, int* outSchedule) {
    *outSchedule = p.orvCreateSchedule(0, 0);
    check(*outSchedule, "schedule");
    int cmd = p.orvCreateCommand(*outSchedule, p.orvGetKernel(library, kernel), 0);
    check(cmd, kernel);
    return cmd;
  };

  // Empty kernel, one block per processor.
  long rss_start = residentKiB();
  for (std::uint32_t width : {1u, 32u}) {
    if (!wanted("empty")) break;
    int schedule;
    int cmd = commandOf("empty", &schedule);
    check(p.orvFinalizeCommand(cmd, {blocks, 1, 1}, {width, 1, 1}, 0), "finalize");
    double ours = medianUs(repetitions, [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); });
    double omp = skipOpenMp() ? 1 : medianUs(repetitions, [&] {
#pragma omp parallel for schedule(static)
      for (int b = 0; b < static_cast<int>(blocks); ++b)
        for (std::uint32_t x = 0; x < width; ++x) asm volatile("" ::: "memory");
    });
    double other = pocl ? (settle(), pocl->empty(repetitions, blocks, width)) : -1;
    char what[64];
    std::snprintf(what, sizeof what, "empty launch, %u blocks, block.x %u", blocks, width);
    report(what, ours, omp, other, width == 1 ? "target <= 15 us" : "target <= 30 us");
    p.orvReleaseSchedule(schedule);
  }

  // One child of the fresh section: its own medians only, on one line.
  if (only == "fresh-orvane" || only == "fresh-openmp") {
    double medians[2];
    for (int side = 0; side < 2; ++side) {
      const std::uint32_t width = side == 0 ? 1u : 32u;
      int schedule;
      int cmd = commandOf("empty", &schedule);
      check(p.orvFinalizeCommand(cmd, {blocks, 1, 1}, {width, 1, 1}, 0), "finalize");
      if (only == "fresh-orvane")
        medians[side] = medianUs(repetitions, [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); });
      else
        medians[side] = medianUs(repetitions, [&] {
#pragma omp parallel for schedule(static)
          for (int b = 0; b < static_cast<int>(blocks); ++b)
            for (std::uint32_t x = 0; x < width; ++x) asm volatile("" ::: "memory");
        });
      p.orvReleaseSchedule(schedule);
    }
    std::printf("medians %.3f %.3f\n", medians[0], medians[1]);
  }

  // Wide blocks, one per processor: an empty kernel and one with two barrier
  // waits per block, at block.x 64, 256 and 1024. Repeated launches reuse
  // the stacks of the first, so the cost should follow the fiber count.
  if (wanted("wide")) {
    const std::uint32_t widths[] = {64, 256, 1024};
    for (const char* kernel : {"empty", "two_waits"}) {
      double at64 = -1;
      for (std::uint32_t width : widths) {
        int schedule;
        int cmd = commandOf(kernel, &schedule);
        check(p.orvFinalizeCommand(cmd, {blocks, 1, 1}, {width, 1, 1}, 0), "finalize");
        const long before = residentKiB();
        // The first launch at a new width maps the stacks the caches lack.
        const auto start = Clock::now();
        check(p.orvRunSchedule(schedule, 0, 0), "run");
        const double first = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        const int reps = std::max(10, repetitions / static_cast<int>(width / 16));
        double ours = medianUs(reps, [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); });
        const long grown = residentKiB() - before;
        if (width == 64) at64 = ours;
        std::printf(
            "wide, %-9s block.x %-4u  first %9.0f us  then %10.2f us  %6.3f us per fiber on a worker   x%5.1f of "
            "block.x 64 (per fiber "
            "x%4.2f; target <= 24 / 1.5)   resident +%ld KiB (%.2f KiB per fiber)\n",
            kernel, width, first, ours, ours / width, ours / at64, ours / at64 * 64 / width, grown,
            static_cast<double>(grown) / (static_cast<double>(blocks) * width));
        p.orvReleaseSchedule(schedule);
      }
    }
  }

  // Launches after a pause, by their place after it: the median over rounds
  // of each place, beside the steady figure of launches in a row.
  for (std::uint32_t width : {1u, 32u}) {
    if (!wanted("pause")) break;
    int schedule;
    int cmd = commandOf("empty", &schedule);
    check(p.orvFinalizeCommand(cmd, {blocks, 1, 1}, {width, 1, 1}, 0), "finalize");
    auto launch = [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); };
    std::vector<double> in_a_row;
    sampleUs(3000, launch, in_a_row);
    const double steady_median = quantile(in_a_row, 0.5);
    constexpr int kPlaces = 1000, kRounds = 10;
    std::vector<std::vector<double>> by_place(kPlaces);
    for (int round = 0; round < kRounds; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int place = 0; place < kPlaces; ++place) {
        auto start = Clock::now();
        launch();
        by_place[place].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
    std::vector<double> medians;
    for (auto& samples : by_place) medians.push_back(quantile(samples, 0.5));
    auto span = [&](int from, int to) {  // places from..to, counted from 1
      std::vector<double> part(medians.begin() + from - 1, medians.begin() + to);
      return quantile(part, 0.5);
    };
    std::printf(
        "after a 100 ms pause, block.x %-2u  launch 1 %7.2f  2-5 %7.2f  6-20 %7.2f  21-50 %7.2f  51-100 %7.2f  "
        "101-300 %7.2f  301-1000 %7.2f   in a row %7.2f us   load average %.1f\n",
        width, medians[0], span(2, 5), span(6, 20), span(21, 50), span(51, 100), span(101, 300), span(301, 1000),
        steady_median, loadAverage());
    p.orvReleaseSchedule(schedule);
  }

  // Empty launches while other processes keep processors busy: the plugin's
  // and OpenMP's loops take turns in rounds, so both meet the same load.
  for (int busy : {0, 2, 4}) {
    if (!wanted("busy")) break;
    BusyProcesses others(busy);
    for (std::uint32_t width : {1u, 32u}) {
      int schedule;
      int cmd = commandOf("empty", &schedule);
      check(p.orvFinalizeCommand(cmd, {blocks, 1, 1}, {width, 1, 1}, 0), "finalize");
      std::vector<double> ours, omp;
      const int rounds = 5;
      for (int round = 0; round < rounds; ++round) {
        sampleUs(
            repetitions / rounds, [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); }, ours);
        if (skipOpenMp()) continue;
        sampleUs(
            repetitions / rounds,
            [&] {
#pragma omp parallel for schedule(static)
              for (int b = 0; b < static_cast<int>(blocks); ++b)
                for (std::uint32_t x = 0; x < width; ++x) asm volatile("" ::: "memory");
            },
            omp);
      }
      if (omp.empty()) omp.push_back(1);
      const double ours_median = quantile(ours, 0.5), omp_median = quantile(omp, 0.5);
      std::printf(
          "busy %d, empty launch, block.x %-2u  orvane median %8.2f us  p99 %8.2f us   openmp median "
          "%8.2f us  p99 %8.2f us   orvane/openmp %6.2fx (target <= 5)   load average %.1f\n",
          busy, width, ours_median, quantile(ours, 0.99), omp_median, quantile(omp, 0.99), ours_median / omp_median,
          loadAverage());
      p.orvReleaseSchedule(schedule);
    }
  }

  // Triad over 2^25 floats, contiguous chunks, block.x 1.
  if (wanted("triad")) {
    const std::int64_t n = std::int64_t{1} << 25;
    std::vector<float> a(n), b(n, 1.f), c(n, 2.f);
    float s = 3.f;
    std::int64_t count = n;
    int schedule;
    int cmd = commandOf("triad", &schedule);
    int ids[3] = {wrap(p, a.data(), n * 4), wrap(p, b.data(), n * 4), wrap(p, c.data(), n * 4)};
    for (unsigned i = 0; i < 3; ++i) check(p.orvSetCommandArgument(cmd, i, ids[i], "v", 0), "argument");
    check(p.orvSetCommandScalar(cmd, 3, &s, "s", ORV_DataType_F32), "scalar");
    check(p.orvSetCommandScalar(cmd, 4, &count, "n", ORV_DataType_I64), "scalar");
    check(p.orvFinalizeCommand(cmd, {blocks, 1, 1}, {1, 1, 1}, 0), "finalize");
    int reps = std::max(20, repetitions / 40);
    double ours = medianUs(reps, [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); });
    if (a[n - 1] != 7.f || a[0] != 7.f) std::printf("triad result wrong\n");
    float* pa = a.data();
    const float* pb = b.data();
    const float* pc = c.data();
    double omp = medianUs(reps, [&] {
#pragma omp parallel for schedule(static)
      for (std::int64_t i = 0; i < n; ++i) pa[i] = pb[i] + s * pc[i];
    });
    double other = -1;
    if (pocl) {
      std::fill(a.begin(), a.end(), 0.f);
      settle();
      other = pocl->triad(reps, a.data(), b.data(), c.data(), s, n);
      if (a[n - 1] != 7.f || a[0] != 7.f) std::printf("PoCL triad result wrong\n");
    }
    report("triad 2^25 floats, block.x 1", ours, omp, other, "target: best/orvane >= 0.95");
    std::printf("%-44s orvane %8.1f GB/s   openmp %8.1f GB/s", "  triad bandwidth (12 bytes per element)",
                12.0 * n / ours / 1e3, 12.0 * n / omp / 1e3);
    if (other > 0) std::printf("   pocl %8.1f GB/s", 12.0 * n / other / 1e3);
    std::printf("\n");
    for (int id : ids) p.orvReleaseBuffer(id);
    p.orvReleaseSchedule(schedule);
  }

  // Block reduction, block.x 64, 6 barrier waits per block, 2^24 floats.
  if (wanted("reduce")) {
    const std::uint32_t width = 64;
    const char* log2 = std::getenv("ORV_BENCH_REDUCE_LOG2");  // for quick looks
    const std::int64_t n = std::int64_t{1} << (log2 ? std::atoi(log2) : 24);
    const auto grid = static_cast<std::uint32_t>(n / width);
    std::vector<float> in(n), out(grid);
    for (std::int64_t i = 0; i < n; ++i) in[i] = static_cast<float>(i % 7);
    int schedule;
    int cmd = commandOf("block_reduce", &schedule);
    int ids[2] = {wrap(p, in.data(), n * 4), wrap(p, out.data(), grid * 4)};
    for (unsigned i = 0; i < 2; ++i) check(p.orvSetCommandArgument(cmd, i, ids[i], "v", 0), "argument");
    check(p.orvFinalizeCommand(cmd, {grid, 1, 1}, {width, 1, 1}, 2 * width * sizeof(float)), "finalize");
    int reps = std::max(5, repetitions / 200);
    double ours = medianUs(reps, [&] { check(p.orvRunSchedule(schedule, 0, 0), "run"); });
    bool right = true;
    for (std::uint32_t blk = 0; blk < grid; ++blk) {
      float expected = 0;
      for (std::uint32_t x = 0; x < width; ++x) expected += in[blk * width + x];
      right = right && out[blk] == expected;
    }
    if (!right) std::printf("block reduction result wrong\n");
    const float* pin = in.data();
    float* pout = out.data();
    double omp = medianUs(reps, [&] {
#pragma omp parallel for schedule(static)
      for (std::int64_t blk = 0; blk < grid; ++blk) {
        float sum = 0;
        for (std::uint32_t x = 0; x < width; ++x) sum += pin[blk * width + x];
        pout[blk] = sum;
      }
    });
    double other = -1;
    if (pocl) {
      std::vector<float> pocl_out(grid, -1.f);
      settle();
      other = pocl->blockReduce(reps, in.data(), pocl_out.data(), n, width);
      if (pocl_out != out) std::printf("PoCL block reduction result wrong\n");
    }
    report("block reduction, block.x 64", ours, omp, other, "target: orvane/pocl <= 15; openmp needs no barrier");
    std::printf("  (%lld floats)\n", static_cast<long long>(n));
    double waits = 6.0 * grid * width;
    std::printf("%-44s %.1f ns per fiber's barrier wait on one worker (%.0f waits per run)\n", "  barrier cost",
                ours * 1e3 * static_cast<double>(processors) / waits, waits);
    for (int id : ids) p.orvReleaseBuffer(id);
    p.orvReleaseSchedule(schedule);
  }
  long rss_end = residentKiB();
  std::printf(
      "resident memory: %ld KiB at the first launch, %ld KiB after all (fiber stacks cached per worker "
      "are bounded)%s\n",
      rss_start, rss_end, pocl ? "; PoCL's included, ORV_BENCH_SKIP_POCL=1 leaves it out" : "");
  p.orvReleaseLibrary(library);
  return 0;
}
