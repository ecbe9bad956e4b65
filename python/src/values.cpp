// Python values as the module reads them: file names.

#include <Python.h>

#include <string>

#include "bindings.h"

namespace pyorvane {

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
