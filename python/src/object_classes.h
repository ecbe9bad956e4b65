#pragma once
// Registration templates shared by every handle class and every collection class.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bindings.h"
#include "host_access.h"
#include "orvane/names.h"

namespace pyorvane {

namespace py = pybind11;

// One property of a handle as alternative V; raises RuntimeError when the
// handle gives no value or the id names no property.
template <typename V, typename T>
V get_prop(const T& handle, int id) {
  if (id != ORV_PROPERTY_INVALID) {
    std::optional<orvane::Property> value = handle.getProperty(id);
    if (value) return std::get<V>(*value);
  }
  throw std::runtime_error(std::string("Invalid property: ") + orvGetPropName(id));
}

template <typename V, typename T>
void def_prop_accessor(py::class_<T>& cls, const char* name) {
  cls.def(name, [](const T& h, const std::string& prop) { return get_prop<V>(h, propertyByName(prop)); });
  cls.def(name, [](const T& h, _orv_property prop) { return get_prop<V>(h, prop); });
}

// Classes whose attributes are fixed once the whole API is registered.
void seal_when_registered(py::handle cls);

// Instances come only from the module's own functions: pybind11's default
// __new__ would hand out one whose C++ object was never made, and every member
// would then read unconstructed storage. The text is the one pybind11 gives
// for calling a class without a constructor. Pickling and copying would make
// an instance the same way, so they are refused too.
inline void forbid_new(py::handle cls) {
  std::string name = py::detail::get_fully_qualified_tp_name(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  std::string message = name + ": No constructor defined!";
  cls.attr("__new__") = py::staticmethod(
      py::cpp_function([message](const py::args&, const py::kwargs&) -> py::object { throw py::type_error(message); }));
  std::string refusal = "cannot pickle '" + name + "' object";
  for (const char* method : {"__reduce_ex__", "__reduce__", "__getstate__"})
    cls.attr(method) =
        py::cpp_function([refusal](py::handle, const py::args&) -> py::object { throw py::type_error(refusal); },
                         py::name(method), py::is_method(cls));
  seal_when_registered(cls);
}

template <typename T>
py::class_<T> make_object_class(py::module_& module, const char* name, const char* doc) {
  py::class_<T> cls(module, name, doc);
  forbid_new(cls);
  cls.def("__bool__", [](const T& h) { return static_cast<bool>(h); });
  cls.def("__del__", [](T& h) { release_object(h); });
  cls.def("release", [](T& h) { release_object(h); });
  def_prop_accessor<std::string>(cls, "get_property_str");
  def_prop_accessor<int64_t>(cls, "get_property_int");
  def_prop_accessor<double>(cls, "get_property_flt");
  def_prop_accessor<std::vector<int64_t>>(cls, "get_property_int_vec");
  cls.def("get_property_keys", [](const T& h) {
    std::vector<_orv_property> keys;
    for (int64_t key : get_prop<std::vector<int64_t>>(h, RP_Keys))
      keys.push_back(static_cast<_orv_property>(static_cast<int32_t>(key)));
    return keys;
  });
  return cls;
}

// Walks a live list by position against its current length, so a list that
// grows or is emptied while the walk is under way is never read past its end.
template <typename T>
struct ObjectsIterator {
  orvane::Objects<T> objects;
  uint32_t position = 0;
};

}  // namespace pyorvane

namespace pybind11 {
namespace detail {
template <typename T>
class type_caster<pyorvane::ObjectsIterator<T>> : public made_by_module_caster<pyorvane::ObjectsIterator<T>> {};
}  // namespace detail
}  // namespace pybind11

namespace pyorvane {

template <typename T>
py::class_<orvane::Objects<T>> make_objects_class(py::module_& module, const char* name, const char* doc) {
  using C = orvane::Objects<T>;
  using It = ObjectsIterator<T>;
  if (!py::detail::get_type_info(typeid(It), false)) {
    py::class_<It> iterator(py::handle(), "iterator", py::module_local());
    forbid_new(iterator);
    iterator.def("__iter__", [](It& it) -> It& { return it; }).def("__next__", [](It& it) {
      if (it.position >= objectsCount(it.objects)) throw py::stop_iteration();
      return objectsAt(it.objects, static_cast<int>(it.position++));
    });
  }
  py::class_<C> cls(module, name, doc);
  forbid_new(cls);
  cls.def("__bool__", [](const C& c) { return objectsCount(c) > 0; });
  cls.def("__getitem__", [](const C& c, int index) { return objectsAt(c, index); });
  cls.def("__len__", [](const C& c) { return objectsCount(c); });
  cls.def(
      "__iter__",
      [](const C& c) {
        return It{c, 0};
      },
      py::keep_alive<0, 1>());
  cls.def("size", [](const C& c) { return objectsCount(c); });
  return cls;
}

}  // namespace pyorvane
