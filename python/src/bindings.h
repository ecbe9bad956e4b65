#pragma once
// Shared declarations of the liborvane extension module. Everything here runs
// on the calling Python thread with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>

#include "orvane/orvane.h"

namespace pyorvane {

namespace py = pybind11;

// Refuses an object of the module's class for T whose C++ value was never
// made by the module (an instance made through the base class's __new__, or
// one of a subclass): pybind11 would hand out raw storage for it.
void check_made_by_module(py::handle obj, const py::detail::type_info* type);

// An unsigned argument that takes any integer Python gives (an int, a numpy
// integer scalar, anything with __index__), as signed ones already do.
template <typename T>
struct Unsigned {
  T value = 0;
  operator T() const { return value; }
};

// The value of an integer object within 0..max; false for anything else.
bool to_unsigned(py::handle obj, unsigned long long max, unsigned long long* value);

// The int value of an integer that is not a Python int (a numpy integer
// scalar, an object with __index__), or a null object. Bools, numpy's
// included, and tensors (objects with data_ptr) are not integers here.
py::object index_int(py::handle obj);

// Builds the whole Python API into `module`, in its fixed registration order.
void init_system_bindings(py::module_& module);

// Imports `module_name` and returns a new reference to its attribute
// `attribute_name`. A failed import or lookup is thrown as the pending Python
// error, so the caller of the binding sees it unchanged.
py::object import_from(const char* module_name, const char* attribute_name);

// Raises `natural` (OverflowError, ValueError or TypeError) with `text`, as a
// class of the module based on `natural` and RuntimeError, so that callers
// who catch the cast error as RuntimeError still catch it.
[[noreturn]] void throw_cast_error(PyObject* natural, const std::string& text);

// Registers the classes throw_cast_error raises.
void register_cast_errors(py::module_& module);

// numpy's kind letter ('b', 'i', 'u', 'f', 'c', ...) of a numpy scalar or a
// zero-dimensional array, 0 for anything else.
char numpy_scalar_kind(py::handle obj);

// A file name as the caller gave it: a str, bytes or any os.PathLike object,
// in the file system's encoding (os.fsencode of os.fspath).
struct FsPath {
  std::string value;
};
bool to_fs_path(py::handle obj, std::string* out);

// Event calls of daemon threads at interpreter exit (handles.cpp).
void register_exit_guard();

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
// `framework`, when given, tells whether the buffer is the framework's own
// (get_vanor_buffer's), rather than one made here.
orvane::Buffer make_buffer(py::handle obj, orvane::Device device, unsigned settings, bool* framework = nullptr);

// Keeps `obj` while `buffer` wraps its memory at `data`, until the release of
// the buffer, its device or its runtime.
void keep_while_wrapped(const orvane::Buffer& buffer, py::handle obj, const void* data);

// After argument slot `index` of `command` was set: the buffer the module
// made for it (empty for a buffer the caller passed, or a scalar) belongs to
// the command when the host `stored` it, and the one the slot held before is
// released.
void argument_slot_set(orvane::Command& command, unsigned index, orvane::Buffer made, bool stored);

// Release of a handle, with what the module keeps for it: a buffer lets go of
// its wrapped object; a command, or the schedule, device or runtime above it,
// releases the buffers its arguments own.
template <typename T>
void release_object(T& handle) {
  handle.release();
}
void release_object(orvane::Buffer& buffer);
void release_object(orvane::Command& command);
void release_object(orvane::Schedule& schedule);
void release_object(orvane::Device& device);
void release_object(orvane::Runtime& runtime);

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

namespace pybind11 {
namespace detail {

// Every member and every argument of a module class is loaded through this
// caster, so each one makes the check.
template <typename T>
class made_by_module_caster : public type_caster_base<T> {
 public:
  bool load(handle src, bool convert) {
    static const type_info* type = nullptr;
    if (!type) type = get_type_info(typeid(T));
    if (type) pyorvane::check_made_by_module(src, type);
    return type_caster_base<T>::load(src, convert);
  }
};

#define ORVANE_PY_CHECKED_CASTER(T) \
  template <>                       \
  class type_caster<T> : public made_by_module_caster<T> {};
ORVANE_PY_CHECKED_CASTER(orvane::Info)
ORVANE_PY_CHECKED_CASTER(orvane::Layout)
ORVANE_PY_CHECKED_CASTER(orvane::Buffer)
ORVANE_PY_CHECKED_CASTER(orvane::Kernel)
ORVANE_PY_CHECKED_CASTER(orvane::Library)
ORVANE_PY_CHECKED_CASTER(orvane::Stream)
ORVANE_PY_CHECKED_CASTER(orvane::Event)
ORVANE_PY_CHECKED_CASTER(orvane::Command)
ORVANE_PY_CHECKED_CASTER(orvane::Schedule)
ORVANE_PY_CHECKED_CASTER(orvane::Device)
ORVANE_PY_CHECKED_CASTER(orvane::Runtime)
#undef ORVANE_PY_CHECKED_CASTER
template <typename T>
class type_caster<orvane::Objects<T>> : public made_by_module_caster<orvane::Objects<T>> {};

template <>
struct type_caster<pyorvane::FsPath> {
  PYBIND11_TYPE_CASTER(pyorvane::FsPath, const_name("Union[str, os.PathLike]"));
  bool load(handle src, bool) { return pyorvane::to_fs_path(src, &value.value); }
};

template <typename T>
struct type_caster<pyorvane::Unsigned<T>> {
  PYBIND11_TYPE_CASTER(pyorvane::Unsigned<T>, const_name("int"));
  bool load(handle src, bool) {
    unsigned long long v = 0;
    if (!pyorvane::to_unsigned(src, std::numeric_limits<T>::max(), &v)) return false;
    value.value = static_cast<T>(v);
    return true;
  }
  static handle cast(pyorvane::Unsigned<T> src, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(src.value);
  }
};

}  // namespace detail
}  // namespace pybind11
