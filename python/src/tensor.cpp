// Tensor-like Python objects as buffers: reading an object's memory, shape and
// device, placing it on a device, and the Buffer and Device buffer members.

#include <Python.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "host_access.h"
#include "orvane/names.h"

namespace pyorvane {

namespace {

constexpr uint32_t kMaxRank = 8;

bool isNumberOrNone(py::handle obj) {
  return obj.is_none() || PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr());
}

[[noreturn]] void throwDataPtrError() {
  throw py::type_error("data_ptr method of Pointer object must return 64-bit int");
}

uint64_t callDataMethod(const py::object& method) {
  PyObject* result = PyObject_CallNoArgs(method.ptr());
  if (!result) {
    PyErr_Clear();
    throwDataPtrError();
  }
  py::object owned = py::reinterpret_steal<py::object>(result);
  if (!PyLong_Check(result)) throwDataPtrError();
  unsigned long long value = PyLong_AsUnsignedLongLong(result);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throwDataPtrError();
  }
  return value;
}

// Prints the pending Python error the way the interpreter does, then raises
// the fixed message in its place.
[[noreturn]] void printAndThrow(py::error_already_set& e, const char* message) {
  e.restore();
  PyErr_Print();
  throw std::runtime_error(message);
}

int32_t queryDataType(py::handle obj) {
  try {
    py::object getDataType = import_from("orvane", "get_data_type");
    py::object result = getDataType(obj);
    if (!PyLong_Check(result.ptr())) throw py::type_error("get_data_type must return an int");
    return result.cast<int32_t>();
  } catch (py::error_already_set& e) {
    printAndThrow(e, "Failed to get data type");
  } catch (py::builtin_exception& e) {
    // a result that is no integer, or does not fit one, counts as a failed call
    e.set_error();
    PyErr_Print();
    throw std::runtime_error("Failed to get data type");
  }
}

// Elements of `bytes` bytes of a type, so that a buffer never spans more
// memory than the object has.
uint64_t elementsInBytes(uint64_t bytes, uint32_t dataType) {
  int32_t bits = orvGetDataTypeSizeBits(dataType);
  return bits > 0 ? bytes * 8 / static_cast<uint64_t>(bits) : bytes;
}

// Byte size the host will give a buffer made from `layout` with `settings`.
uint64_t hostSizeBytes(const orvane::Layout& layout, unsigned settings) {
  uint32_t dataType = layout.data_type;
  if (orvGetDataType(dataType) == 0 && orvGetDataType(settings) != 0) dataType = orvGetDataType(settings);
  uint64_t elements = layoutElements(layout);
  int32_t bits = orvGetDataTypeSizeBits(dataType);
  return bits ? (elements * static_cast<uint64_t>(bits)) >> 3 : elements;
}

// A buffer over an object's memory must stay inside the bytes the object has.
void checkFits(const PointerInfo& info, unsigned settings) {
  if (info.data && info.hasNbytes && hostSizeBytes(info.layout, settings) > info.nbytes)
    throw py::value_error("tensor memory is smaller than its shape and data type need");
}

// The orvane package's Buffer class, fetched once and kept for the process.
// The interpreter lock serialises the fetch; a failed fetch leaves nothing
// cached, so the next call tries again.
py::handle bufferClass() {
  static PyObject* cached = nullptr;
  if (!cached) cached = import_from("orvane", "Buffer").release().ptr();
  return cached;
}

}  // namespace

PointerInfo getPointer(py::handle obj) {
  PointerInfo info;
  info.layout = emptyLayout();
  info.layout.strides[0] = 1;
  if (isNumberOrNone(obj)) return info;

  if (py::hasattr(obj, "device")) {
    py::object device = obj.attr("device");
    if (py::hasattr(device, "type")) {
      py::object type = device.attr("type");
      if (!PyUnicode_Check(type.ptr())) throw py::type_error("device.type must be a str");
      info.deviceType = type.cast<std::string>();
    }
    py::object index = py::hasattr(device, "index") ? device.attr("index") : py::object(py::none());
    if (PyLong_Check(index.ptr()))
      info.deviceIndex = index.cast<int32_t>();
    else if (!info.deviceType.empty())
      info.deviceIndex = 0;
    if (info.deviceType == "vanor") return info;
  }

  py::object method;
  if (py::hasattr(obj, "data_ptr"))
    method = obj.attr("data_ptr");
  else if (py::hasattr(obj, "tobytes"))
    method = obj.attr("tobytes");
  else
    return info;
  info.data = callDataMethod(method);

  if (!py::hasattr(obj, "nbytes")) return info;
  py::object nbytes = obj.attr("nbytes");
  info.dataType = queryDataType(obj);

  if (py::hasattr(obj, "shape")) {
    py::object shape = obj.attr("shape");
    size_t rank = py::len(shape);
    if (rank > kMaxRank) throw py::value_error("tensor has more than 8 dimensions");
    info.layout.data_type = static_cast<uint32_t>(info.dataType);
    info.layout.rank = static_cast<uint32_t>(rank);
    for (size_t i = 0; i < rank; ++i) info.layout.dims[i] = shape[py::int_(i)].cast<uint64_t>();
    for (auto& stride : info.layout.strides) stride = 0;
  } else {
    uint64_t bytes = nbytes.cast<uint64_t>();
    info.layout.data_type = static_cast<uint32_t>(info.dataType);
    info.layout.rank = bytes ? 1 : 0;
    info.layout.dims[0] = elementsInBytes(bytes, info.layout.data_type);
    info.layout.strides[0] = 1;
  }
  if (PyIndex_Check(nbytes.ptr())) {
    info.nbytes = nbytes.cast<uint64_t>();
    info.hasNbytes = true;
  }
  return info;
}

orvane::Buffer make_buffer(py::handle obj, orvane::Device device, unsigned settings) {
  if (py::isinstance(obj, bufferClass())) {
    orvane::Buffer buffer = heldBuffer(obj);
    if (device && !bufferLivesOn(buffer, device)) return device.copyBuffer(buffer, 0);
    return buffer;
  }

  PointerInfo info = getPointer(obj);
  if (info.deviceType == "vanor") {
    py::object getVanorBuffer = import_from("torch.vanor", "get_vanor_buffer");
    py::object result;
    try {
      result = getVanorBuffer(obj);
    } catch (py::error_already_set& e) {
      printAndThrow(e, "Failed to get Orvane buffer");
    }
    return heldBuffer(result);
  }
  if (info.layout.rank == 0) return orvane::Buffer();

  void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(info.data));
  if (!info.deviceType.empty() && info.deviceIndex != -1) {
    orvane::Runtime runtime = orvane::getSystem().getRuntime(info.deviceType);
    if (!runtime) return orvane::Buffer();
    orvane::Device source = runtime.getDevice(static_cast<unsigned>(info.deviceIndex));
    if (!source)
      throw std::runtime_error("Device not found: " + info.deviceType + " " + std::to_string(info.deviceIndex));
    checkFits(info, settings | 2);
    orvane::Buffer buffer = source.createBuffer(info.layout, data, settings | 2);
    if (device && device != source) return device.copyBuffer(buffer, 0);
    return buffer;
  }
  checkFits(info, settings);
  if (device) return device.createBuffer(info.layout, data, settings);
  return orvane::getSystem().createBuffer(info.layout, data, settings);
}

void def_buffer_members(py::class_<orvane::Buffer>& cls) {
  using B = orvane::Buffer;
  auto dataType = [](const B& b) { return static_cast<_orv_data_type>(orvGetDataType(b.getLayout().data_type)); };
  auto sizeBytes = [](const B& b) { return static_cast<uint64_t>(b.getSizeBytes()); };
  cls.def("shape", [](const B& b) { return orvane::Layout(b.getLayout()); }, "Return buffer layout.");
  cls.def("layout", [](const B& b) { return orvane::Layout(b.getLayout()); }, "Return buffer layout.");
  cls.def("numel", [](const B& b) { return layoutElements(b.getLayout()); }, "Return number of elements.");
  cls.def("element_size", [](const B& b) { return static_cast<uint32_t>(orvGetDataTypeSizeBits(b.getLayout().data_type)); },
          "Return element size in bits.");
  cls.def("data_type", dataType, "Return buffer element type.");
  cls.def_property_readonly("size_bytes", sizeBytes, "");
  cls.def_property_readonly("nbytes", sizeBytes, "");
  cls.def_property_readonly("dtype", dataType, "");
  cls.def("data_ptr", [](const B& b) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(b.getDataPtr())); });
  cls.def("copy", [](B& b, py::object obj) {
    PointerInfo info = getPointer(obj);
    // Never write into memory that is missing or smaller than the buffer.
    if (!info.data || !info.hasNbytes || info.nbytes < static_cast<uint64_t>(b.getSizeBytes()))
      return ORV_InvalidArgValue;
    return static_cast<_orv_status>(b.copy(reinterpret_cast<void*>(static_cast<uintptr_t>(info.data)), 0));
  });
}

void def_device_buffer_members(py::class_<orvane::Device>& cls) {
  using D = orvane::Device;
  cls.def("create_buffer", [](D& d, py::object obj) { return make_buffer(obj, d, 0); },
          "Create a device buffer from a tensor-like object.");
  cls.def("create_buffer", [](D& d, py::object tensor, unsigned settings) { return make_buffer(tensor, d, settings); },
          py::arg("tensor"), py::arg("settings"),
          "Create a device buffer from tensor-like object with explicit buffer settings.");
  cls.def("create_buffer", [](D& d, const std::vector<uint64_t>& shape, unsigned settings) {
    if (shape.size() > kMaxRank) throw py::value_error("shape has more than 8 dimensions");
    orvane::Layout layout = emptyLayout();
    layout.rank = static_cast<uint32_t>(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
      layout.dims[i] = shape[i];
      layout.strides[i] = i ? layout.strides[i - 1] * layout.dims[i - 1] : 1;
    }
    if (shape.empty()) layout.strides[0] = 1;
    return d.createBuffer(layout, nullptr, settings);
  }, py::arg("shape"), py::arg("settings") = 0, "Allocate a device buffer from shape metadata.");
  cls.def("copy_buffer", [](D& d, const orvane::Buffer& buffer) { return d.copyBuffer(buffer, 0); });
}

}  // namespace pyorvane
