// Python values as kernel arguments, and the Command and Schedule members.

#include <Python.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "bindings.h"
#include "host_access.h"

namespace pyorvane {

namespace {

constexpr unsigned kConstantBit = 2;

// A missing name reaches the host as the empty name: it copies the text.
const char* nameOrEmpty(const char* name) { return name ? name : ""; }

// x, y, z from the first three entries of a list, 1 for each missing one.
orv_dim3 to_dim3(const py::list& extents) {
  orv_dim3 dim{1, 1, 1};
  size_t n = extents.size();
  if (n > 0) dim.x = extents[0].cast<uint32_t>();
  if (n > 1) dim.y = extents[1].cast<uint32_t>();
  if (n > 2) dim.z = extents[2].cast<uint32_t>();
  return dim;
}

void finalizeIfGiven(orvane::Command& command, const std::vector<orv_dim3>& dims) {
  if (dims.size() == 2 && dims[0].x != 0 && dims[1].x != 0) command.finalize(dims[0], dims[1], 0);
}

}  // namespace

_orv_status set_argument(orvane::Command& command, int index, py::handle value, const char* name,
                         _orv_data_type data_type, bool constant) {
  name = nameOrEmpty(name);
  unsigned argIndex = static_cast<unsigned>(index);
  unsigned settings = static_cast<unsigned>(data_type) | (constant ? kConstantBit : 0);

  if (py::isinstance<orvane::Buffer>(value))
    return command.setArgument<orvane::Buffer>(argIndex, heldBuffer(value), name, settings);

  orvane::Buffer converted = make_buffer(value, orvane::Device(), 0);
  if (converted) return command.setArgument<orvane::Buffer>(argIndex, converted, name, settings);

  PyObject* raw = value.ptr();
  if (PyBool_Check(raw)) return command.setArgument<bool>(argIndex, raw == Py_True, name, settings);
  if (PyLong_Check(raw)) {
    unsigned word = data_type ? settings : (constant ? 10u : 8u);
    return command.setArgument<int>(argIndex, value.cast<int>(), name, word);
  }
  if (PyFloat_Check(raw)) {
    unsigned word = data_type ? settings : (constant ? 3u : 1u);
    return command.setArgument<float>(argIndex, value.cast<float>(), name, word);
  }
  if (value.is_none()) {
    orvane::Layout layout = emptyLayout();
    layout.strides[0] = 1;
    orvane::Buffer hostBuffer = orvane::getSystem().createBuffer(layout, nullptr, 2);
    return command.setArgument<orvane::Buffer>(argIndex, hostBuffer, name, settings);
  }
  return ORV_InvalidArgValue;
}

void def_command_members(py::class_<orvane::Command>& cls) {
  using C = orvane::Command;
  cls.def("get_event", [](const C& c) { return c.getEvent(); });
  cls.def("get_kernel", [](const C& c) { return c.getKernel(); });
  cls.def("set_arg", [](C& c, int index, py::object value, const char* name, _orv_data_type data_type) {
    return set_argument(c, index, value, name, data_type, false);
  }, py::arg("index"), py::arg("value"), py::arg("name") = "", py::arg("data_type") = ORV_DataType_Undefined,
     "Set a kernel argument from a Buffer, tensor-like object, or scalar value.");
  cls.def("set_const", [](C& c, int index, py::object value, const char* name, _orv_data_type data_type) {
    return set_argument(c, index, value, name, data_type, true);
  }, py::arg("index"), py::arg("value"), py::arg("name") = "", py::arg("data_type") = ORV_DataType_Undefined,
     "Set a compile-time or immutable command argument.");
  cls.def("finalize", [](C& c, py::list grid, py::list block, uint64_t shared_memory_size) {
    orv_dim3 g = to_dim3(grid);
    orv_dim3 b = to_dim3(block);
    // Cutting the size to 32 bits would hand the kernel less shared memory
    // than it was told it has.
    if (shared_memory_size > UINT32_MAX) throw py::value_error("shared_memory_size does not fit 32 bits");
    return c.finalize(g, b, static_cast<unsigned>(shared_memory_size));
  }, py::arg("grid"), py::arg("block") = py::list(), py::arg("shared_memory_size") = 0,
     "Finalize launch geometry. grid/block accept [x], [x,y], or [x,y,z].");
}

void def_schedule_members(py::class_<orvane::Schedule>& cls) {
  using S = orvane::Schedule;
  cls.def("create_command", [](S& s, const orvane::Kernel& kernel, const std::vector<orvane::Buffer>& buffers,
                               const std::vector<orv_dim3>& dims) {
    orvane::Command command = s.createCommand(kernel, 0);
    if (!command) return command;
    for (size_t i = 0; i < buffers.size(); ++i)
      command.setArgument<orvane::Buffer>(static_cast<unsigned>(i), buffers[i], "", 0);
    finalizeIfGiven(command, dims);
    return command;
  }, py::arg("kernel"), py::arg("buffers") = std::vector<orvane::Buffer>{},
     py::arg("dims") = std::vector<orv_dim3>{});
  cls.def("create_command", [](S& s, const orvane::Kernel& kernel, const std::vector<py::object>& buffers,
                               const std::vector<orv_dim3>& dims) {
    orvane::Command command = s.createCommand(kernel, 0);
    if (!command) return command;
    for (size_t i = 0; i < buffers.size(); ++i)
      set_argument(command, static_cast<int>(i), buffers[i], "", ORV_DataType_Undefined, false);
    finalizeIfGiven(command, dims);
    return command;
  }, py::arg("kernel"), py::arg("buffers") = std::vector<py::object>{},
     py::arg("dims") = std::vector<orv_dim3>{});
  {
    orvane::Event noEvent;
    orvane::Stream noStream;
    cls.def("create_signal", [](S& s, const orvane::Event& event, int signal_value) {
      return s.createSignalCommand(event, signal_value, 0);
    }, py::arg("event") = noEvent, py::arg("signal_value") = 1);
    cls.def("create_wait", [](S& s, const orvane::Event& event, int wait_value) {
      return s.createWaitCommand(event, wait_value, 0);
    }, py::arg("event"), py::arg("wait_value") = 1);
    cls.def("get_commands", [](const S& s) { return s.getCommands(); });
    cls.def("run", [](S& s, const orvane::Stream& stream, unsigned non_blocking) {
      return s.run(stream, non_blocking ? 8u : 0u);
    }, py::arg("stream") = noStream, py::arg("non_blocking") = false);
  }
}

}  // namespace pyorvane
