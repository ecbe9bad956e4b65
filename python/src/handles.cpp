// Members of Runtime, Library, Kernel and Event beyond the common handle ones.

#include <Python.h>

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

// Runs an event call of the plugin without the interpreter lock, so that a
// wait can be ended by a signal from another Python thread. What the call
// uses is kept alive on the heap meanwhile: the event, and its runtime, whose
// plugin would otherwise be closed under the call when the interpreter exits.
// A thread that the exiting interpreter ends while it takes the lock back is
// unwound from the lock call; nothing of its own is destroyed then, so
// nothing is touched after the interpreter is gone.
template <typename Call>
_orv_status unlockedEventCall(const orvane::Event& e, Call call) {
  auto* kept = new std::pair<orvane::Event, orvane::Runtime>(e, runtimeOf(e));
  PyThreadState* state = PyEval_SaveThread();
  _orv_status status = call(kept->first);
  PyEval_RestoreThread(state);
  delete kept;
  return status;
}

}  // namespace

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
