/*
 * Imports a Python module by name and returns one attribute.
 */
#include "bindings.h"

namespace pyorvane {

py::object import_from(const char* module_name, const char* attribute_name) {
  py::module_ module = py::module_::import(module_name);
  return module.attr(attribute_name);
}

}  // namespace pyorvane
