// Tensor-like Python objects as buffers: reading an object's memory, shape and
// device, placing it on a device, and the Buffer and Device buffer members.

#include <Python.h>
#include <pybind11/stl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings.h"
#include "host_access.h"
#include "orvane/layout_size.h"
#include "orvane/names.h"

namespace pyorvane {

namespace {

constexpr uint32_t kMaxRank = 8;

bool isNumberOrNone(py::handle obj) { return obj.is_none() || PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr()); }

[[noreturn]] void throwDataPtrError() {
  throw py::type_error("data_ptr method of Pointer object must return 64-bit int");
}

std::string typeName(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// The attribute `name` of `obj`, or a null object when the object has none.
// Any other error raised while reading it is the object's own and is passed
// on unchanged.
py::object optionalAttr(py::handle obj, const char* name) {
  PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
  if (value) return py::reinterpret_steal<py::object>(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

// Raises `type` with `message`, caused by the error that a call of the
// object's code raised. An error that is no Exception (KeyboardInterrupt,
// SystemExit) is passed on unchanged.
[[noreturn]] void raiseFrom(py::error_already_set& cause, PyObject* type, const char* message) {
  if (!cause.matches(PyExc_Exception)) {
    cause.restore();
    throw py::error_already_set();
  }
  py::raise_from(cause, type, message);
  throw py::error_already_set();
}

// The same for a failure found in what the call returned.
[[noreturn]] void raiseFromNew(PyObject* causeType, const std::string& causeMessage, PyObject* type,
                               const char* message) {
  PyErr_SetString(causeType, causeMessage.c_str());
  py::error_already_set cause;
  raiseFrom(cause, type, message);
}

uint64_t callDataMethod(py::handle obj, const py::object& method, bool isDataPtr) {
  PyObject* result = PyObject_CallNoArgs(method.ptr());
  if (!result) {
    py::error_already_set cause;
    raiseFrom(cause, PyExc_TypeError, "data_ptr method of Pointer object must return 64-bit int");
  }
  py::object owned = py::reinterpret_steal<py::object>(result);
  // numpy arrays have tobytes but no address method: say what is missing.
  if (!isDataPtr && !PyLong_Check(result))
    throw py::type_error("data_ptr method of Pointer object must return 64-bit int: " + typeName(obj) +
                         " object has no data_ptr method (its tobytes method gives no address); "
                         "pass an object with data_ptr(), shape, nbytes, dtype and device");
  // True is an int to Python, but no address.
  if (!PyLong_Check(result) || PyBool_Check(result)) throwDataPtrError();
  unsigned long long value = PyLong_AsUnsignedLongLong(result);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throwDataPtrError();
  }
  return value;
}

int32_t queryDataType(py::handle obj) {
  const char* failed = "Failed to get data type";
  py::object result;
  py::object refused;
  try {
    py::module_ package = py::module_::import("orvane");
    refused = optionalAttr(package, "_UnsupportedDataType");
    result = package.attr("get_data_type")(obj);
  } catch (py::error_already_set& e) {
    // The package's refusal of an element type names the type: it reaches
    // the caller as it is.
    if (refused && e.matches(refused)) throw;
    raiseFrom(e, PyExc_RuntimeError, failed);
  }
  // a result that is no integer, or does not fit one, counts as a failed call
  if (!PyLong_Check(result.ptr()))
    raiseFromNew(PyExc_TypeError, "get_data_type must return an int, not " + typeName(result), PyExc_RuntimeError,
                 failed);
  int overflow = 0;
  long value = PyLong_AsLongAndOverflow(result.ptr(), &overflow);
  if (overflow != 0 || value < INT32_MIN || value > INT32_MAX)
    raiseFromNew(PyExc_OverflowError, "get_data_type returned a value beyond 32 bits", PyExc_RuntimeError, failed);
  return static_cast<int32_t>(value);
}

// A size the object reports: an integer (anything with __index__), not
// negative, within 64 bits.
uint64_t toSize(py::handle value, const std::string& what) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error(what + " must be an int, not " + typeName(value));
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && small < 0)) throw py::value_error(what + " must not be negative");
  unsigned long long result = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throw std::overflow_error(what + " does not fit 64 bits");
  }
  return result;
}

// Objects whose buffer named in `shape`-order strides (numpy's convention,
// in bytes) other than the row-major ones of a contiguous block would be
// read wrongly as one.
void checkContiguous(py::handle obj, const orvane::Layout& layout, uint64_t nbytes) {
  if (py::object isContiguous = optionalAttr(obj, "is_contiguous")) {
    py::object contiguous = isContiguous();
    int truth = PyObject_IsTrue(contiguous.ptr());
    if (truth < 0) throw py::error_already_set();
    if (!truth) throw py::value_error("tensor is not contiguous; pass a contiguous copy");
    return;
  }
  py::object strides = optionalAttr(obj, "strides");
  if (!strides || strides.is_none()) return;
  if (!PySequence_Check(strides.ptr()) || PyUnicode_Check(strides.ptr()) ||
      py::len(strides) != static_cast<size_t>(layout.rank))
    throw py::type_error("strides must be a sequence with one int per dimension");
  uint64_t elements = layoutElements(layout);
  if (elements == 0) return;
  int32_t bits = orvGetDataTypeSizeBits(layout.data_type);
  int64_t expected = bits >= 8 && bits % 8 == 0 ? bits / 8 : static_cast<int64_t>(nbytes / elements);
  for (uint32_t i = layout.rank; i-- > 0;) {
    py::object entry = strides[py::int_(i)];
    if (PyBool_Check(entry.ptr()) || !PyIndex_Check(entry.ptr()))
      throw py::type_error("strides[" + std::to_string(i) + "] must be an int");
    py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(entry.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    long long stride = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (layout.dims[i] != 1 && (overflow != 0 || stride != expected))
      throw py::value_error(
          "tensor is not contiguous (strides differ from its shape's row-major strides); "
          "pass a contiguous copy");
    expected *= static_cast<int64_t>(layout.dims[i]);
  }
}

// Elements of `bytes` bytes of a type, so that a buffer never spans more
// memory than the object has. Counted without forming bytes * 8, which does
// not fit 64 bits from 2**61 bytes on; a count past 64 bits is held at the
// largest one.
uint64_t elementsInBytes(uint64_t bytes, uint32_t dataType) {
  const int32_t signedBits = orvGetDataTypeSizeBits(dataType);
  if (signedBits <= 0) return bytes;
  const uint64_t bits = static_cast<uint64_t>(signedBits);
  uint64_t elements = 0;
  if (__builtin_mul_overflow(bytes / bits, uint64_t{8}, &elements) ||
      __builtin_add_overflow(elements, bytes % bits * 8 / bits, &elements))
    return UINT64_MAX;
  return elements;
}

// Byte size the host will give a buffer made from `layout` with `settings`;
// false when the host refuses the layout for its size.
bool hostSizeBytes(const orvane::Layout& layout, unsigned settings, uint64_t* bytes) {
  orv_buffer_layout adjusted = layout;
  if (orvGetDataType(adjusted.data_type) == 0 && orvGetDataType(settings) != 0)
    adjusted.data_type = orvGetDataType(settings);
  return orv_layout_size_bytes(adjusted, bytes);
}

// A buffer over an object's memory must stay inside the bytes the object has;
// a size past 64 bits is more than any object has.
void checkFits(const PointerInfo& info, unsigned settings) {
  if (!info.data || !info.hasNbytes) return;
  uint64_t needed = 0;
  if (!hostSizeBytes(info.layout, settings, &needed) || needed > info.nbytes)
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

bool to_unsigned(py::handle obj, unsigned long long max, unsigned long long* value) {
  PyObject* raw = obj.ptr();
  if (!raw || PyFloat_Check(raw) || !PyIndex_Check(raw)) return false;
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(raw));
  if (!number) {
    PyErr_Clear();
    return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (v > max) return false;
  *value = v;
  return true;
}

py::object index_int(py::handle obj) {
  PyObject* raw = obj.ptr();
  if (PyLong_Check(raw) || PyFloat_Check(raw) || !PyIndex_Check(raw)) return py::object();
  std::string type = Py_TYPE(raw)->tp_name;
  if (type == "numpy.bool_" || type == "numpy.bool") return py::object();
  if (optionalAttr(obj, "data_ptr")) return py::object();
  PyObject* number = PyNumber_Index(raw);
  if (!number) {
    // arrays of more than one element say so with TypeError
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(number);
}

PointerInfo getPointer(py::handle obj) {
  PointerInfo info;
  info.layout = emptyLayout();
  info.layout.strides[0] = 1;
  if (isNumberOrNone(obj) || index_int(obj) || numpy_scalar_kind(obj)) return info;

  if (py::object device = optionalAttr(obj, "device")) {
    if (py::object type = optionalAttr(device, "type")) {
      if (!PyUnicode_Check(type.ptr())) throw py::type_error("device.type must be a str");
      info.deviceType = type.cast<std::string>();
    }
    py::object index = optionalAttr(device, "index");
    if (index && PyLong_Check(index.ptr())) {
      int overflow = 0;
      long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
      if (overflow != 0 || value < INT32_MIN || value > INT32_MAX)
        throw std::overflow_error("device.index does not fit a 32-bit int");
      info.deviceIndex = static_cast<int32_t>(value);
    } else if (!info.deviceType.empty())
      info.deviceIndex = 0;
    if (info.deviceType == "vanor") return info;
  }

  py::object method = optionalAttr(obj, "data_ptr");
  bool isDataPtr = static_cast<bool>(method);
  if (!isDataPtr) method = optionalAttr(obj, "tobytes");
  if (!method) return info;
  info.data = callDataMethod(obj, method, isDataPtr);

  py::object nbytes = optionalAttr(obj, "nbytes");
  if (!nbytes) return info;
  // Read before anything else: the size check must never be skipped.
  info.nbytes = toSize(nbytes, "nbytes");
  info.hasNbytes = true;
  info.dataType = queryDataType(obj);

  if (py::object shape = optionalAttr(obj, "shape")) {
    if (!PySequence_Check(shape.ptr()) || PyUnicode_Check(shape.ptr()))
      throw py::type_error("shape must be a sequence of ints, not " + typeName(shape));
    size_t rank = py::len(shape);
    if (rank > kMaxRank) throw py::value_error("tensor has more than 8 dimensions");
    info.layout.data_type = static_cast<uint32_t>(info.dataType);
    info.layout.rank = static_cast<uint32_t>(rank);
    for (size_t i = 0; i < rank; ++i)
      info.layout.dims[i] = toSize(shape[py::int_(i)], "shape[" + std::to_string(i) + "]");
    for (auto& stride : info.layout.strides) stride = 0;
    checkContiguous(obj, info.layout, info.nbytes);
  } else {
    info.layout.data_type = static_cast<uint32_t>(info.dataType);
    info.layout.rank = info.nbytes ? 1 : 0;
    info.layout.dims[0] = elementsInBytes(info.nbytes, info.layout.data_type);
    info.layout.strides[0] = 1;
  }
  return info;
}

orvane::Buffer make_buffer(py::handle obj, orvane::Device device, unsigned settings, bool* framework) {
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
      raiseFrom(e, PyExc_RuntimeError, "Failed to get Orvane buffer");
    }
    if (framework) *framework = true;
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
    checkFits(info, settings | ORV_Settings_Placed);
    orvane::Buffer buffer = source.createBuffer(info.layout, data, settings | ORV_Settings_Placed);
    keep_while_wrapped(buffer, obj, data);
    if (device && device != source) {
      // Made only to copy from: nothing else would release it.
      orvane::Buffer copy = device.copyBuffer(buffer, 0);
      release_object(buffer);
      return copy;
    }
    return buffer;
  }
  checkFits(info, settings);
  if (device) {
    orvane::Buffer buffer = device.createBuffer(info.layout, data, settings);
    keep_while_wrapped(buffer, obj, data);
    return buffer;
  }
  return orvane::getSystem().createBuffer(info.layout, data, settings);
}

void def_buffer_members(py::class_<orvane::Buffer>& cls) {
  using B = orvane::Buffer;
  auto dataType = [](const B& b) { return static_cast<_orv_data_type>(orvGetDataType(b.getLayout().data_type)); };
  auto sizeBytes = [](const B& b) { return static_cast<uint64_t>(b.getSizeBytes()); };
  cls.def(
      "shape", [](const B& b) { return orvane::Layout(b.getLayout()); }, "Return buffer layout.");
  cls.def(
      "layout", [](const B& b) { return orvane::Layout(b.getLayout()); }, "Return buffer layout.");
  cls.def(
      "numel", [](const B& b) { return layoutElements(b.getLayout()); }, "Return number of elements.");
  cls.def(
      "element_size", [](const B& b) { return static_cast<uint32_t>(orvGetDataTypeSizeBits(b.getLayout().data_type)); },
      "Return element size in bits.");
  cls.def("data_type", dataType, "Return buffer element type.");
  cls.def_property_readonly("size_bytes", sizeBytes, "");
  cls.def_property_readonly("nbytes", sizeBytes, "");
  cls.def_property_readonly("dtype", dataType, "");
  cls.def("data_ptr", [](const B& b) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(b.getDataPtr())); });
  cls.def("copy", [](B& b, py::object obj) {
    if (py::isinstance<orvane::Buffer>(obj))
      throw py::type_error("copy takes a tensor-like object to copy into, not a Buffer");
    PointerInfo info = getPointer(obj);
    // Never write into memory that is missing or smaller than the buffer.
    if (!info.data || !info.hasNbytes || info.nbytes < static_cast<uint64_t>(b.getSizeBytes()))
      return ORV_InvalidArgValue;
    return static_cast<_orv_status>(b.copy(reinterpret_cast<void*>(static_cast<uintptr_t>(info.data)), 0));
  });
}

namespace {

// A new buffer of `shape` on `device`, without host data.
orvane::Buffer shapeBuffer(orvane::Device& device, const std::vector<uint64_t>& shape, unsigned settings) {
  if (shape.size() > kMaxRank) throw py::value_error("shape has more than 8 dimensions");
  std::vector<unsigned long long> dims(shape.begin(), shape.end());
  orvane::Layout layout(dims.data(), static_cast<unsigned>(dims.size()), ORV_DataType_Undefined);
  // An empty shape still names a unit stride, as the module's other rank-0
  // layouts do.
  if (shape.empty()) layout.strides[0] = 1;
  return device.createBuffer(layout, nullptr, settings);
}

// A list or tuple given where a tensor is expected is a shape: no tensor is
// one, and taking it for a tensor would give an empty buffer.
bool isShape(py::handle obj) { return PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr()); }

std::vector<uint64_t> shapeOf(py::handle obj) {
  std::vector<uint64_t> shape;
  for (py::handle entry : py::reinterpret_borrow<py::sequence>(obj)) {
    unsigned long long extent = 0;
    if (!to_unsigned(entry, UINT64_MAX, &extent))
      throw py::type_error("shape entries must be non-negative ints within 64 bits, not " + typeName(entry));
    shape.push_back(extent);
  }
  return shape;
}

orvane::Buffer createBuffer(orvane::Device& device, py::handle obj, unsigned settings) {
  // A device that is empty or released makes no buffer, as every other
  // creating call on it.
  if (!device) return orvane::Buffer();
  if (isShape(obj)) return shapeBuffer(device, shapeOf(obj), settings);
  return make_buffer(obj, device, settings);
}

}  // namespace

void def_device_buffer_members(py::class_<orvane::Device>& cls) {
  using D = orvane::Device;
  cls.def(
      "create_buffer", [](D& d, py::object obj) { return createBuffer(d, obj, 0); },
      "Create a device buffer from a tensor-like object.");
  cls.def(
      "create_buffer",
      [](D& d, py::object tensor, Unsigned<unsigned> settings) { return createBuffer(d, tensor, settings); },
      py::arg("tensor"), py::arg("settings"),
      "Create a device buffer from tensor-like object with explicit buffer settings.");
  cls.def(
      "create_buffer",
      [](D& d, const std::vector<Unsigned<uint64_t>>& shape, Unsigned<unsigned> settings) {
        return shapeBuffer(d, std::vector<uint64_t>(shape.begin(), shape.end()), settings);
      },
      py::arg("shape"), py::arg("settings") = 0, "Allocate a device buffer from shape metadata.");
  cls.def("copy_buffer", [](D& d, const orvane::Buffer& buffer) { return d.copyBuffer(buffer, 0); });
}

}  // namespace pyorvane
