#pragma once
// Shared declarations of the liborvane extension module. Everything here runs
// on the calling Python thread with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "orvane/orvane.h"

namespace pyorvane {

namespace py = pybind11;

// Builds the whole Python API into `module`, in its fixed registration order.
void init_system_bindings(py::module_& module);

// Imports `module_name` and returns a new reference to its attribute
// `attribute_name`. A failed import or lookup is thrown as the pending Python
// error, so the caller of the binding sees it unchanged.
py::object import_from(const char* module_name, const char* attribute_name);

// What a tensor-like Python object says about its memory.
struct PointerInfo {
  uint64_t data = 0;  // address of the first element; 0 = none
  orvane::Layout layout{};
  std::string deviceType;  // empty = the object names no device
  int32_t deviceIndex = -1;
  int32_t dataType = 0;  // _orv_data_type value from the orvane package
  // Bytes the object says it spans; only meaningful when hasNbytes.
  uint64_t nbytes = 0;
  bool hasNbytes = false;
};

PointerInfo getPointer(py::handle obj);

// Turns a Python object into a buffer on `device` (which may be empty).
orvane::Buffer make_buffer(py::handle obj, orvane::Device device, unsigned settings);

// Lets go of the Python objects whose memory no usable buffer wraps any more
// (after a release of the buffer, its device or its runtime).
void drop_unusable_objects();

// Sets one kernel argument of `command` from any Python value.
_orv_status set_argument(orvane::Command& command, int index, py::handle value, const char* name,
                         _orv_data_type data_type, bool constant);

// Registration steps, called by init_system_bindings in order.
void register_enums(py::module_& module);
void register_info_class(py::module_& module);
void register_layout_class(py::module_& module);
void def_buffer_members(py::class_<orvane::Buffer>& cls);
void def_library_members(py::class_<orvane::Library>& cls);
void def_kernel_members(py::class_<orvane::Kernel>& cls);
void def_event_members(py::class_<orvane::Event>& cls);
void def_command_members(py::class_<orvane::Command>& cls);
void def_schedule_members(py::class_<orvane::Schedule>& cls);
void def_device_members(py::class_<orvane::Device>& cls);
void def_device_buffer_members(py::class_<orvane::Device>& cls);
void def_runtime_members(py::class_<orvane::Runtime>& cls);
void register_module_functions(py::module_& module);

}  // namespace pyorvane
