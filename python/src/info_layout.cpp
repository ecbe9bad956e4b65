// Info and Layout classes, and the module functions that reach the System and
// the device-information database.

#include <pybind11/stl.h>
#include <pybind11_json/pybind11_json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "host_access.h"
#include "object_classes.h"
#include "orvane/names.h"

namespace pyorvane {

namespace {

// Path segments joined with ".", for error messages.
std::string get_key_str(const std::vector<std::string>& path) {
  // The path runtime, devices gives "runtime.devices"; an empty path gives an empty string. A
  // segment that itself holds a dot can't be told apart in the result.
  std::string key;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) key += ".";
    key += path[i];
  }
  return key;
}

py::object infoGet(const orvane::Info& info, const std::vector<std::string>& path) {
  // The views borrow the strings of `path`, which the caller keeps alive until this function
  // returns.
  std::vector<std::string_view> segments(path.begin(), path.end());
  std::optional<orvane::Info::Node> node = info.getNode(segments);
  // An absent node reaches Python as RuntimeError. A node that exists but holds JSON null passes
  // this test and comes back as None.
  if (!node) throw std::runtime_error("Property not found: " + get_key_str(path));
  return pyjson::from_json(node->value);
}

_orv_data_type layoutType(const orvane::Layout& layout) {
  return static_cast<_orv_data_type>(orvGetDataType(layout.data_type));
}

// 0 for an index past the rank, whatever its width.
uint64_t layoutEntry(const uint64_t* entries, const orvane::Layout& layout, uint64_t index) {
  // The second test caps the read at eight entries even when `rank` claims more: with rank 2,
  // index 2 gives 0, and with rank 9, index 8 still gives 0.
  return index < layout.rank && index < 8 ? entries[index] : 0;
}

uint64_t layoutNumel(const orvane::Layout& layout) { return orvGetNumElements(&layout); }

}  // namespace

void register_info_class(py::module_& module) {
  // With module_local, another extension can bind the same C++ type without a registration clash.
  py::class_<orvane::Info> cls(module, "Info", "Hierarchical property tree returned by Orvane info queries.",
                               py::module_local());
  forbid_new(cls);
  // Calling get() without arguments looks up the empty path. pybind11's vector conversion refuses
  // a plain str, so a single segment must still come in a list.
  cls.def("__bool__", [](const orvane::Info& info) { return static_cast<bool>(info); })
      .def("get", &infoGet, py::arg("path") = std::vector<std::string>{},
           "Lookup a JSON node by path segments (for example ['runtime', 'devices']).");
}

void register_layout_class(py::module_& module) {
  using L = orvane::Layout;
  py::class_<L> cls(module, "Layout", "Tensor layout descriptor (dtype, rank, dimensions, and element count).",
                    py::module_local());
  forbid_new(cls);
  cls.def("dtype", &layoutType, "Return the element data type.");
  // The property takes over the name from the method registered just above, so Python reads dtype
  // without parentheses, while data_type stays a call. The same holds for rank and numel below.
  cls.def_property_readonly("dtype", &layoutType, "");
  cls.def("data_type", &layoutType, "Alias for dtype().");
  cls.def(
      "rank", [](const L& l) { return static_cast<uint32_t>(l.rank); }, "Return tensor rank.");
  cls.def_property_readonly(
      "rank", [](const L& l) { return static_cast<uint32_t>(l.rank); }, "");
  // A negative index fails the Unsigned conversion and raises TypeError instead of counting from
  // the end; one past the rank returns 0.
  cls.def(
      "dim", [](const L& l, Unsigned<uint64_t> i) { return layoutEntry(l.dims, l, i); },
      "Return size of one dimension.");
  cls.def(
      "stride", [](const L& l, Unsigned<uint64_t> i) { return layoutEntry(l.strides, l, i); },
      "Return stride for one dimension.");
  cls.def("numel", &layoutNumel, "Return total number of elements.");
  cls.def_property_readonly("numel", &layoutNumel, "");
}

void register_module_functions(py::module_& module) {
  module.def(
      "get_runtime", [](const std::string& name) { return orvane::getSystem().getRuntime(name); },
      "Lookup runtime by name.");
  module.def(
      "get_runtimes", []() { return orvane::getSystem().getRuntimes(); }, "Return all registered runtimes.");
  module.def(
      "get_device_info",
      []() {
        // Each call builds a new dict, so adding or removing keys in Python leaves the database as
        // it was.
        py::dict result;
        for (const auto& entry : orvane::getDeviceInfoDB()) result[py::str(entry.first)] = py::cast(entry.second);
        return result;
      },
      "Return the global device info database.");
  module.def(
      "lookup_device_info", [](const std::string& name) { return orvane::lookupDeviceInfo(name); },
      "Lookup a device-info entry by name.");
  module.def(
      "load_catalog",
      [](const FsPath& path) {
        // The file would be read under the name cut at the null character.
        if (path.value.find('\0') != std::string::npos) throw py::value_error("embedded null character in path");
        return orvane::getSystem().loadCatalog(path.value);
      },
      "Load a catalog JSON file.");
  module.def(
      "get_catalogs", []() { return orvane::getSystem().getCatalogs(); }, "Return currently loaded catalogs.");
  // pybind11 tries overloads in registration order, so this one must stay ahead of the py::object
  // overload, which accepts any value and would take sizes too.
  module.def(
      "create_buffer",
      [](Unsigned<uint64_t> size) {
        orvane::Layout layout = emptyLayout();
        // Size 4096 becomes rank 1 with dims[0] 4096 and stride 1; size 0 becomes rank 0. The
        // other fields, data_type included, stay 0.
        layout.rank = size ? 1 : 0;
        layout.dims[0] = size;
        layout.strides[0] = 1;
        return orvane::getSystem().createBuffer(layout, nullptr, 0);
      },
      "Create a host/system buffer by byte size.");
  // Reached by whatever the size overload turns down, which includes negative integers as well as
  // tensors. The empty Device means no device is chosen here.
  module.def(
      "create_buffer", [](py::object tensor) { return make_buffer(tensor, orvane::Device(), 0); },
      "Create a Orvane buffer from a tensor-like Python object.");
}

}  // namespace pyorvane
