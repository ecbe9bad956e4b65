// Entry point of the liborvane extension module: multi-phase initialisation
// with a create step that reuses a module already made for the same spec name.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>

#include "bindings.h"

namespace py = pybind11;

#define ORVANE_PY_STR2(x) #x
#define ORVANE_PY_STR(x) ORVANE_PY_STR2(x)
#ifndef ORVANE_PY_EXPECTED_VERSION
#define ORVANE_PY_EXPECTED_VERSION ORVANE_PY_STR(PY_MAJOR_VERSION) "." ORVANE_PY_STR(PY_MINOR_VERSION)
#endif

namespace {

const char* const kModuleDoc = R"pbdoc(
        Orvane - Python API
        -----------------------

        .. currentmodule:: orvane

        .. autosummary::
           :toctree: _generate

           system
           devices
    )pbdoc";

struct CachedModule {
  PyObject* module = nullptr;  // strong reference, kept for the process
  bool completed = false;
};

// Modules made by the create step, by spec name. Guarded by the interpreter lock.
std::unordered_map<std::string, CachedModule>& moduleCache() {
  static auto* cache = new std::unordered_map<std::string, CachedModule>();
  return *cache;
}

bool specName(PyObject* spec, std::string& out) {
  PyObject* name = PyObject_GetAttrString(spec, "name");
  if (!name) return false;
  const char* text = PyUnicode_AsUTF8(name);
  if (text) out = text;
  Py_DECREF(name);
  return text != nullptr;
}

// pybind11 keeps one set of internals for the main interpreter only: reaching
// them from another interpreter waits forever on the main thread state, and a
// module made there must not be handed to another interpreter.
bool refuseSubinterpreter() {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return false;
  PyErr_SetString(PyExc_ImportError, "liborvane can only be imported in the main interpreter");
  return true;
}

PyObject* createModule(PyObject* spec, PyModuleDef*) {
  if (refuseSubinterpreter()) return nullptr;
  std::string name;
  if (!specName(spec, name)) return nullptr;
  auto& cache = moduleCache();
  auto found = cache.find(name);
  if (found != cache.end()) {
    Py_INCREF(found->second.module);
    return found->second.module;
  }
  PyObject* module = PyModule_New(name.c_str());
  if (!module) return nullptr;
  Py_INCREF(module);
  cache[name] = CachedModule{module, false};
  return module;
}

int execModule(PyObject* raw) {
  try {
    auto module = py::reinterpret_borrow<py::module_>(raw);
    std::string name = py::str(module.attr("__spec__").attr("name"));
    auto& cache = moduleCache();
    auto found = cache.find(name);
    if (found != cache.end() && found->second.completed) return 0;
    module.attr("__doc__") = kModuleDoc;
    pyorvane::init_system_bindings(module);
    module.attr("__version__") = "";
    auto& entry = cache[name];
    if (!entry.module) {
      entry.module = raw;
      Py_INCREF(raw);
    }
    entry.completed = true;
    return 0;
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return -1;
}

PyModuleDef_Slot moduleSlots[] = {{Py_mod_create, reinterpret_cast<void*>(&createModule)},
                                  {Py_mod_exec, reinterpret_cast<void*>(&execModule)},
#ifdef Py_mod_multiple_interpreters
                                  {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
                                  {0, nullptr}};

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "liborvane", nullptr, 0,      nullptr,
                         moduleSlots,           nullptr,     nullptr, nullptr};

// True when `running` is the expected "major.minor" followed by anything but a
// digit, so that 3.1 does not accept 3.14 nor 3.14 accept 3.140.
bool versionMatches(const char* expected, const char* running) {
  size_t n = std::strlen(expected);
  return std::strncmp(running, expected, n) == 0 && !std::isdigit(static_cast<unsigned char>(running[n]));
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_liborvane() {
  if (refuseSubinterpreter()) return nullptr;
  const char* running = Py_GetVersion();
  if (!versionMatches(ORVANE_PY_EXPECTED_VERSION, running)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter "
                 "version is incompatible: %s.",
                 ORVANE_PY_EXPECTED_VERSION, running);
    return nullptr;
  }
  try {
    py::detail::get_internals();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
  return PyModuleDef_Init(&moduleDef);
}
