// Python values as the module reads them: cast errors that are also
// RuntimeErrors, numpy scalars, and file names.

#include <Python.h>

#include <string>

#include "bindings.h"

namespace pyorvane {

namespace {

struct CastError {
  const char* name;
  PyObject* natural;
  PyObject* type;  // kept for the process, as the module is
};

CastError castErrors[] = {
    {"ArgumentOverflowError", PyExc_OverflowError, nullptr},
    {"ArgumentValueError", PyExc_ValueError, nullptr},
    {"ArgumentTypeError", PyExc_TypeError, nullptr},
};

}  // namespace

void register_cast_errors(py::module_& module) {
  std::string prefix = py::str(module.attr("__name__")).cast<std::string>() + ".";
  for (CastError& error : castErrors) {
    if (!error.type) {
      py::tuple bases = py::make_tuple(py::handle(error.natural), py::handle(PyExc_RuntimeError));
      error.type = PyErr_NewException((prefix + error.name).c_str(), bases.ptr(), nullptr);
      if (!error.type) throw py::error_already_set();
    }
    module.add_object(error.name, py::handle(error.type));
  }
}

void throw_cast_error(PyObject* natural, const std::string& text) {
  PyObject* type = natural;
  for (const CastError& error : castErrors)
    if (error.natural == natural && error.type) type = error.type;
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

char numpy_scalar_kind(py::handle obj) {
  // Without numpy imported there is no numpy object.
  static PyObject* numpyName = PyUnicode_InternFromString("numpy");
  PyObject* numpy = PyImport_GetModule(numpyName);
  if (!numpy) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return 0;
  }
  auto module = py::reinterpret_steal<py::object>(numpy);
  // By the object's own type: what an object says its __class__ is does not
  // make it a numpy value.
  auto isInstance = [&](const char* typeName) {
    py::object type = py::getattr(module, typeName, py::none());
    return PyType_Check(type.ptr()) && PyObject_TypeCheck(obj.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
  };
  if (!isInstance("generic") && !(isInstance("ndarray") && obj.attr("ndim").cast<long>() == 0)) return 0;
  std::string kind = py::str(obj.attr("dtype").attr("kind"));
  return kind.empty() ? 0 : kind[0];
}

bool to_fs_path(py::handle obj, std::string* out) {
  PyObject* path = PyOS_FSPath(obj.ptr());
  if (!path) {
    PyErr_Clear();
    return false;
  }
  auto owned = py::reinterpret_steal<py::object>(path);
  if (PyUnicode_Check(path)) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(path);
    if (!encoded) {
      PyErr_Clear();
      return false;
    }
    owned = py::reinterpret_steal<py::object>(encoded);
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(owned.ptr(), &data, &size) != 0) {
    PyErr_Clear();
    return false;
  }
  out->assign(data, static_cast<size_t>(size));
  return true;
}

}  // namespace pyorvane
