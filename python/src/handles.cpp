// Members of Runtime, Library, Kernel and Event beyond the common handle ones.

#include "bindings.h"

namespace pyorvane {

void def_runtime_members(py::class_<orvane::Runtime>& cls) {
  using R = orvane::Runtime;
  cls.def("get_device", [](const R& r, int index) { return r.getDevice(static_cast<unsigned>(index)); });
  cls.def("get_devices", [](const R& r) { return r.getDevices(); });
}

void def_library_members(py::class_<orvane::Library>& cls) {
  using L = orvane::Library;
  cls.def("get_info", [](const L& l) { return l.getInfo(); });
  cls.def("get_kernel", [](L& l, const std::string& name) { return l.getKernel(name, orvane::Info()); });
  cls.def("get_kernels", [](const L& l) { return l.getKernels(); });
}

void def_kernel_members(py::class_<orvane::Kernel>& cls) {
  cls.def("get_info", [](const orvane::Kernel& k) { return k.getInfo(); });
}

void def_event_members(py::class_<orvane::Event>& cls) {
  using E = orvane::Event;
  // The plugin call runs without the interpreter lock, so that a wait can be
  // ended by a signal from another Python thread. The copy keeps the event
  // alive meanwhile.
  cls.def(
      "signal",
      [](const E& e, int signal_value) {
        E event = e;
        py::gil_scoped_release unlocked;
        return event.signal(signal_value);
      },
      py::arg("signal_value") = 1);
  cls.def(
      "wait",
      [](const E& e, int wait_value) {
        E event = e;
        py::gil_scoped_release unlocked;
        return event.wait(wait_value);
      },
      py::arg("wait_value") = 1);
}

}  // namespace pyorvane
