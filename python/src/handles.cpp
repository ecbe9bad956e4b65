// Members of Runtime, Library, Kernel and Event beyond the common handle ones.

#include <Python.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "bindings.h"
#include "host_access.h"

namespace pyorvane {

void def_runtime_members(py::class_<orvane::Runtime>& cls) {
  using R = orvane::Runtime;
  cls.def("get_device", [](const R& r, int index) { return r.getDevice(static_cast<unsigned>(index)); });
  cls.def("get_devices", [](const R& r) { return r.getDevices(); });
}

void def_library_members(py::class_<orvane::Library>& cls) {
  using L = orvane::Library;
  cls.def("get_info", [](const L& l) { return l.getInfo(); });
  cls.def("get_kernel", [](L& l, const std::string& name) {
    // The plugin looks up the text before a null character: such a name
    // names no kernel.
    if (name.find('\0') != std::string::npos) return orvane::Kernel();
    return l.getKernel(name, orvane::Info());
  });
  cls.def("get_kernels", [](const L& l) { return l.getKernels(); });
}

void def_kernel_members(py::class_<orvane::Kernel>& cls) {
  cls.def("get_info", [](const orvane::Kernel& k) { return k.getInfo(); });
}

namespace {

// Taking the interpreter lock back while the interpreter finalizes ends the
// thread with a forced unwind, which pybind11's dispatcher would catch by a
// reference to no object. So the module's atexit function, which runs before
// finalizing starts, closes the way back: a thread that comes back from the
// plugin later sleeps until the process ends, as daemon threads do in later
// interpreters, and the threads already on their way are let through first.
// The exiting thread itself (later atexit functions) goes on as before.
std::atomic<unsigned long> exitingThread{0};
std::atomic<int> returning{0};

[[noreturn]] void sleepUntilProcessEnds() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void closeWayBack() {
  exitingThread.store(PyThread_get_thread_ident());
  while (returning.load() != 0) {
    PyThreadState* state = PyEval_SaveThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PyEval_RestoreThread(state);
  }
}

// Runs an event call of the plugin without the interpreter lock, so that a
// wait can be ended by a signal from another Python thread. What the call
// uses is kept alive on the heap meanwhile: the event, and its runtime, whose
// plugin would otherwise be closed under the call when the interpreter exits.
// A thread that comes back after the exit began keeps them for good.
template <typename Call>
_orv_status unlockedEventCall(const orvane::Event& e, Call call) {
  auto* kept = new std::pair<orvane::Event, orvane::Runtime>(e, runtimeOf(e));
  PyThreadState* state = PyEval_SaveThread();
  _orv_status status = call(kept->first);
  returning.fetch_add(1);
  unsigned long exiter = exitingThread.load();
  if (exiter != 0 && exiter != PyThread_get_thread_ident()) {
    returning.fetch_sub(1);
    sleepUntilProcessEnds();
  }
  PyEval_RestoreThread(state);
  returning.fetch_sub(1);
  delete kept;
  return status;
}

}  // namespace

void register_exit_guard() {
  static bool registered = false;
  if (registered) return;
  py::module_::import("atexit").attr("register")(py::cpp_function(&closeWayBack));
  // A forked child has none of the threads that were on their way back.
  pthread_atfork(nullptr, nullptr, [] { returning.store(0); });
  registered = true;
}

void def_event_members(py::class_<orvane::Event>& cls) {
  using E = orvane::Event;
  cls.def(
      "signal",
      [](const E& e, int signal_value) {
        return unlockedEventCall(e, [signal_value](E& event) { return event.signal(signal_value); });
      },
      py::arg("signal_value") = 1);
  cls.def(
      "wait",
      [](const E& e, int wait_value) {
        return unlockedEventCall(e, [wait_value](E& event) { return event.wait(wait_value); });
      },
      py::arg("wait_value") = 1);
}

}  // namespace pyorvane
