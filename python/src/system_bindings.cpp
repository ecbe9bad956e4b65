// The registration order of the whole Python API: every type is registered
// before the first member whose signature names it.

#include <Python.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "object_classes.h"

namespace pyorvane {

namespace {

// Allocated once and not deleted, so the list needs no destructor at process exit. It holds
// borrowed pointers: no reference is taken for a queued type.
std::vector<PyTypeObject*>& classesToSeal() {
  static auto* classes = new std::vector<PyTypeObject*>();
  return *classes;
}

// A type that no class of the module or of another pybind11 module is based
// on: pybind11's own new would abort the process for it.
newfunc baseNew = nullptr;

// all_type_info gathers the pybind11-registered types a Python type derives from. An empty result
// leaves no C++ value to allocate, so the caller gets a TypeError; other types go on to the saved
// tp_new.
PyObject* guardedBaseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (py::detail::all_type_info(type).empty()) {
    PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
    return nullptr;
  }
  return baseNew(type, args, kwargs);
}

void guardBaseNew() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  // Without this test a second call would store guardedBaseNew in baseNew, and the guard would
  // then call itself without end.
  if (base->tp_new == &guardedBaseNew) return;
  baseNew = base->tp_new;
  base->tp_new = &guardedBaseNew;
}

// Immutable types refuse __class__ assignment (which would let a member read
// one class's C++ object as another's) and changes of their attributes (a
// deleted __new__).
void sealClasses() {
  for (PyTypeObject* type : classesToSeal()) {
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    // The flag is written straight into the type object, so Python must be told to drop what it
    // cached for the type and its subclasses.
    PyType_Modified(type);
  }
  classesToSeal().clear();
}

}  // namespace

// Only queues the class. Sealing at once would make the later def calls fail, since they set
// attributes on the type.
void seal_when_registered(py::handle cls) { classesToSeal().push_back(reinterpret_cast<PyTypeObject*>(cls.ptr())); }

void check_made_by_module(py::handle obj, const py::detail::type_info* type) {
  // A null handle or an object of an unrelated type passes here unjudged; the check concerns
  // instances of the given type alone.
  if (!obj || !PyObject_TypeCheck(obj.ptr(), type->type)) return;
  auto* instance = reinterpret_cast<py::detail::instance*>(obj.ptr());
  // The exact type is compared first, so an instance of a Python subclass is refused before its
  // holder is looked at. An object made by __new__ without a finished __init__ has the right type
  // but no constructed holder, and is refused too.
  if (Py_TYPE(obj.ptr()) != type->type || !instance->get_value_and_holder(type, false).holder_constructed())
    throw py::type_error(std::string(Py_TYPE(obj.ptr())->tp_name) + " object was not made by liborvane");
}

void init_system_bindings(py::module_& module) {
  using namespace orvane;
  register_enums(module);

  register_info_class(module);
  register_layout_class(module);
  auto buffer = make_object_class<Buffer>(module, "Buffer", "Memory buffer for data transfer between host and device.");
  def_buffer_members(buffer);
  make_objects_class<Buffer>(module, "Buffers", "Collection of memory buffers.");
  auto kernel = make_object_class<Kernel>(module, "Kernel", "Compiled kernel function.");
  def_kernel_members(kernel);
  make_objects_class<Kernel>(module, "Kernels", "Collection of compiled kernel functions.");
  auto library = make_object_class<Library>(module, "Library", "Container for compiled kernels and functions.");
  def_library_members(library);
  make_object_class<Stream>(module, "Stream", "Command stream for executing commands.");
  auto event = make_object_class<Event>(
      module, "Event", "Synchronization primitive for coordinating execution between host and device.");
  def_event_members(event);
  auto command = make_object_class<Command>(module, "Command", "Individual kernel execution command.");
  def_command_members(command);
  make_objects_class<Command>(module, "Commands", "Collection of kernel execution commands.");
  auto schedule =
      make_object_class<Schedule>(module, "Schedule", "Command schedule for organizing and executing commands.");
  def_schedule_members(schedule);
  make_objects_class<Library>(module, "Librarys", "Collection of library objects.");
  make_objects_class<Schedule>(module, "Schedules", "Collection of schedule objects.");
  make_objects_class<Stream>(module, "Streams", "Collection of stream objects.");
  make_objects_class<Event>(module, "Events", "Collection of event objects.");
  auto device = make_object_class<Device>(module, "Device", "Physical device for executing commands.");
  def_device_members(device);
  make_objects_class<Device>(module, "Devices", "Collection of device objects.");
  auto runtime = make_object_class<Runtime>(module, "Runtime", "Runtime environment for executing commands.");
  def_runtime_members(runtime);
  make_objects_class<Runtime>(module, "Runtimes", "Collection of runtime objects.");
  make_objects_class<Info>(module, "Infos", "Collection of info objects.");

  register_module_functions(module);
  register_cast_errors(module);
  register_exit_guard();
  sealClasses();
  guardBaseNew();
}

}  // namespace pyorvane
