// Python values as kernel arguments, and the Command and Schedule members.

#include <Python.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "host_access.h"
#include "orvane/names.h"

namespace pyorvane {

namespace {

// A missing name reaches the host as the empty name: it copies the text.
const char* nameOrEmpty(const char* name) { return name ? name : ""; }

std::string typeName(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// An exact Python int as a long long, or OverflowError naming `what`.
long long toLongLong(py::handle value, const std::string& what) {
  int overflow = 0;
  long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) throw_cast_error(PyExc_OverflowError, what);
  if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
  return result;
}

uint32_t toExtent(py::handle value, const std::string& what) {
  py::object number = PyBool_Check(value.ptr())   ? py::object()
                      : PyLong_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                                  : index_int(value);
  if (!number) throw_cast_error(PyExc_TypeError, what + " must be an int, not " + typeName(value));
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && v < 0)) throw_cast_error(PyExc_ValueError, what + " must not be negative");
  if (overflow > 0 || v > static_cast<long long>(UINT32_MAX))
    throw_cast_error(PyExc_OverflowError, what + " does not fit 32 bits");
  return static_cast<uint32_t>(v);
}

// x, y, z from the first three entries of a sequence, 1 for each missing one.
orv_dim3 to_dim3(py::handle extents, const char* what) {
  if (!PySequence_Check(extents.ptr()) || PyUnicode_Check(extents.ptr()) || PyBytes_Check(extents.ptr()))
    throw py::type_error(std::string(what) + " must be a sequence of ints, not " + typeName(extents));
  auto sequence = py::reinterpret_borrow<py::sequence>(extents);
  uint32_t values[3] = {1, 1, 1};
  size_t n = std::min<size_t>(sequence.size(), 3);
  for (size_t i = 0; i < n; ++i) values[i] = toExtent(sequence[i], std::string(what) + "[" + std::to_string(i) + "]");
  return orv_dim3{values[0], values[1], values[2]};
}

// The data type as Python spells it ("int64").
std::string typeText(_orv_data_type type) { return py::str(py::cast(type).attr("name")); }

// "argument 3: int 70000 does not fit data type int16"
std::string misfit(unsigned index, const char* kind, py::handle value, _orv_data_type type) {
  return "argument " + std::to_string(index) + ": " + kind + " " + py::str(value).cast<std::string>() +
         " does not fit data type " + typeText(type);
}

[[noreturn]] void noConversion(unsigned index, const char* kind, _orv_data_type type) {
  throw_cast_error(PyExc_TypeError, "argument " + std::to_string(index) + ": a " + kind +
                                        " cannot be passed as data type " + typeText(type));
}

// A double as a 32-bit float, rounded to nearest; false when it is finite
// but beyond float's range, where it would become infinity.
bool toFloat32(double v, float* out) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Values up to half a unit past the largest float still round down to it.
  constexpr double kLimit = kMax + 0x1p103;
  if (std::isfinite(v) && std::fabs(v) >= kLimit) return false;
  *out = std::fabs(v) > kMax && std::isfinite(v) ? std::copysign(std::numeric_limits<float>::max(), v)
                                                 : static_cast<float>(v);
  return true;
}

// The 16-bit IEEE-style encoding of a double with `mantissa` fraction bits
// and exponents up to `maxExponent` (float16: 10 and 15; bfloat16: 7 and
// 127), rounded to nearest even; false when a finite value would become
// infinity.
bool toBinary16(double v, int mantissa, int maxExponent, uint16_t* out) {
  const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  const uint16_t infinity = static_cast<uint16_t>(((1u << (15 - mantissa)) - 1) << mantissa);
  const double a = std::fabs(v);
  if (std::isnan(v)) {
    *out = static_cast<uint16_t>(sign | infinity | (1u << (mantissa - 1)));
    return true;
  }
  if (std::isinf(v)) {
    *out = sign | infinity;
    return true;
  }
  const int minExponent = 1 - maxExponent;
  int e = 0;
  std::frexp(a, &e);
  int exponent = e - 1;  // a = 1.f * 2^exponent
  if (a == 0 || exponent < minExponent) {
    // Subnormal: a whole number of the smallest step; a carry into the
    // exponent field gives the smallest normal, as it should.
    *out = static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(std::ldexp(a, mantissa - minExponent))));
    return true;
  }
  double scaled = std::nearbyint(std::ldexp(a, mantissa - exponent));
  if (scaled == std::ldexp(1.0, mantissa + 1)) {
    scaled /= 2;
    ++exponent;
  }
  if (exponent > maxExponent) return false;
  const auto fraction = static_cast<uint16_t>(scaled - std::ldexp(1.0, mantissa));
  *out = static_cast<uint16_t>(sign | ((exponent + maxExponent) << mantissa) | fraction);
  return true;
}

// A number in the C type of a floating data type (float16, bfloat16,
// float32, float64), or OverflowError where it does not fit.
_orv_status setReal(orvane::Command& command, unsigned index, double v, py::handle value, const char* kind,
                    const char* name, unsigned word, _orv_data_type type) {
  switch (type) {
    case ORV_DataType_F64:
      return command.setArgument<double>(index, v, name, word);
    case ORV_DataType_F16:
    case ORV_DataType_BF16: {
      uint16_t bits = 0;
      if (!toBinary16(v, type == ORV_DataType_F16 ? 10 : 7, type == ORV_DataType_F16 ? 15 : 127, &bits))
        throw_cast_error(PyExc_OverflowError, misfit(index, kind, value, type));
      return command.setArgument<unsigned short>(index, bits, name, word);
    }
    default: {
      float f = 0;
      if (!toFloat32(v, &f))
        throw_cast_error(PyExc_OverflowError, misfit(index, kind, value, type ? type : ORV_DataType_F32));
      return command.setArgument<float>(index, f, name, word);
    }
  }
}

// Formats without a conversion here (8-bit and 4-bit floats) would be read
// as some other number.
bool isPackedFloat(_orv_data_type type) {
  return type == ORV_DataType_F8 || type == ORV_DataType_BF8 || type == ORV_DataType_F4 || type == ORV_DataType_BF4;
}

// A Python int in the C type T, or OverflowError when it does not fit.
template <typename T>
T intAs(py::handle value, unsigned index, _orv_data_type type, long long low = std::numeric_limits<T>::lowest(),
        long long high = static_cast<long long>(std::numeric_limits<T>::max())) {
  std::string what = misfit(index, "int", value, type);
  if constexpr (std::is_same_v<T, unsigned long long>) {
    unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      throw_cast_error(PyExc_OverflowError, what);
    }
    return v;
  } else {
    long long v = toLongLong(value, what);
    if (v < low || v > high) throw_cast_error(PyExc_OverflowError, what);
    return static_cast<T>(v);
  }
}

double intAsDouble(py::handle value, unsigned index, _orv_data_type type) {
  double v = PyLong_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw_cast_error(PyExc_OverflowError, misfit(index, "int", value, type));
  }
  return v;
}

// Stores a Python int with the width its data type names, so that a kernel
// reading that type reads exactly the value.
_orv_status setInt(orvane::Command& command, unsigned index, py::handle value, const char* name, unsigned word,
                   _orv_data_type data_type) {
  auto type = static_cast<_orv_data_type>(orvGetDataType(static_cast<uint32_t>(data_type)));
  switch (type) {
    case ORV_DataType_I64:
      return command.setArgument<long long>(index, intAs<long long>(value, index, type), name, word);
    case ORV_DataType_U64:
      return command.setArgument<unsigned long long>(index, intAs<unsigned long long>(value, index, type), name, word);
    case ORV_DataType_U32:
      return command.setArgument<unsigned int>(index, intAs<unsigned int>(value, index, type), name, word);
    case ORV_DataType_I16:
      return command.setArgument<short>(index, intAs<short>(value, index, type), name, word);
    case ORV_DataType_U16:
      return command.setArgument<unsigned short>(index, intAs<unsigned short>(value, index, type), name, word);
    case ORV_DataType_I8:
      return command.setArgument<signed char>(index, intAs<signed char>(value, index, type), name, word);
    case ORV_DataType_U8:
      return command.setArgument<unsigned char>(index, intAs<unsigned char>(value, index, type), name, word);
    // A 4-bit integer travels in the low bits of a byte.
    case ORV_DataType_I4:
      return command.setArgument<signed char>(index, intAs<signed char>(value, index, type, -8, 7), name, word);
    case ORV_DataType_U4:
      return command.setArgument<unsigned char>(index, intAs<unsigned char>(value, index, type, 0, 15), name, word);
    case ORV_DataType_Bool:
      return command.setArgument<bool>(index, intAs<unsigned char>(value, index, type, 0, 1) != 0, name, word);
    case ORV_DataType_F64:
    case ORV_DataType_F32:
    case ORV_DataType_F16:
    case ORV_DataType_BF16:
      return setReal(command, index, intAsDouble(value, index, type), value, "int", name, word, type);
    default:
      if (isPackedFloat(type)) noConversion(index, "int", type);
      return command.setArgument<int>(index, intAs<int>(value, index, type ? type : ORV_DataType_I32), name, word);
  }
}

bool isIntegerType(_orv_data_type type) {
  switch (type) {
    case ORV_DataType_I64:
    case ORV_DataType_U64:
    case ORV_DataType_I32:
    case ORV_DataType_U32:
    case ORV_DataType_I16:
    case ORV_DataType_U16:
    case ORV_DataType_I8:
    case ORV_DataType_U8:
    case ORV_DataType_I4:
    case ORV_DataType_U4:
    case ORV_DataType_Bool:
      return true;
    default:
      return false;
  }
}

_orv_status setFloat(orvane::Command& command, unsigned index, py::handle value, const char* name, unsigned word,
                     _orv_data_type data_type) {
  auto type = static_cast<_orv_data_type>(orvGetDataType(static_cast<uint32_t>(data_type)));
  // A kernel reading an integer would take the float's bits for one.
  if (isIntegerType(type) || isPackedFloat(type)) noConversion(index, "float", type);
  // numpy's floating scalars and zero-dimensional arrays convert through
  // __float__.
  double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return setReal(command, index, v, value, "float", name, word, type);
}

// "complex", "complex64", or "ndarray of complex64" for a zero-dimensional
// array.
std::string scalarTypeName(py::handle value, char numpyKind) {
  std::string type = typeName(value);
  if (!numpyKind) return type;
  std::string dtype = py::str(value.attr("dtype"));
  return type == dtype ? type : type + " of " + dtype;
}

// A slot left unset would reach the kernel as a null pointer when the
// schedule runs, so create_command refuses to hand out such a command.
void checkArgument(_orv_status status, size_t position) {
  if (status != ORV_Success)
    throw std::runtime_error("create_command: argument " + std::to_string(position) +
                             " could not be set: " + orvGetStatusName(status));
}

void finalizeIfGiven(orvane::Command& command, const std::vector<orv_dim3>& dims) {
  if (dims.size() == 2 && dims[0].x != 0 && dims[1].x != 0) command.finalize(dims[0], dims[1], 0);
}

// The host keeps what a call sets unless it refused the slot or the command.
bool stored(_orv_status status) {
  return status != ORV_InvalidArgIndex && status != ORV_InvalidCommand && status != ORV_InvalidObject;
}

_orv_status setBuffer(orvane::Command& command, unsigned index, orvane::Buffer buffer, bool made, const char* name,
                      unsigned settings) {
  _orv_status status = command.setArgument<orvane::Buffer>(index, buffer, name, settings);
  argument_slot_set(command, index, made ? std::move(buffer) : orvane::Buffer(), stored(status));
  return status;
}

// A scalar in an argument slot takes the place of the buffer it held.
_orv_status scalarSet(orvane::Command& command, unsigned index, unsigned word, _orv_status status) {
  if (!(word & ORV_Settings_Constant)) argument_slot_set(command, index, orvane::Buffer(), stored(status));
  return status;
}

// A command whose arguments could not all be set is released: it stays in
// its schedule's list but launches nothing.
template <typename SetAll>
orvane::Command createWithArguments(orvane::Schedule& schedule, const orvane::Kernel& kernel, SetAll setAll) {
  orvane::Command command = schedule.createCommand(kernel, 0);
  if (!command) return command;
  try {
    setAll(command);
  } catch (...) {
    orvane::Command doomed = command;
    release_object(doomed);
    throw;
  }
  return command;
}

_orv_status setValue(orvane::Command& command, unsigned argIndex, py::handle value, const char* name,
                     _orv_data_type data_type, unsigned constantBit) {
  unsigned settings = static_cast<unsigned>(data_type) | constantBit;

  if (py::isinstance<orvane::Buffer>(value))
    return setBuffer(command, argIndex, heldBuffer(value), false, name, settings);

  bool framework = false;
  orvane::Buffer converted = make_buffer(value, orvane::Device(), 0, &framework);
  if (converted) return setBuffer(command, argIndex, converted, !framework, name, settings);

  PyObject* raw = value.ptr();
  // numpy scalars (a comparison's bool_, an array's max()) and
  // zero-dimensional arrays count as the Python numbers they hold.
  const char numpyKind = PyLong_Check(raw) || PyFloat_Check(raw) || value.is_none() ? 0 : numpy_scalar_kind(value);
  if (PyBool_Check(raw) || numpyKind == 'b') {
    int truth = PyObject_IsTrue(raw);
    if (truth < 0) throw py::error_already_set();
    // With a data type other than bool the value is the number 0 or 1 of
    // that type.
    auto type = orvGetDataType(static_cast<uint32_t>(data_type));
    if (type == ORV_DataType_Undefined || type == ORV_DataType_Bool)
      return scalarSet(command, argIndex, settings, command.setArgument<bool>(argIndex, truth != 0, name, settings));
    return scalarSet(command, argIndex, settings,
                     setInt(command, argIndex, py::int_(truth), name, settings, data_type));
  }
  py::object integer = PyLong_Check(raw) ? py::reinterpret_borrow<py::object>(value) : index_int(value);
  if (integer) {
    unsigned word = data_type ? settings : (ORV_DataType_I32 | constantBit);
    return scalarSet(command, argIndex, word, setInt(command, argIndex, integer, name, word, data_type));
  }
  // No kernel argument type holds a complex number.
  if (PyComplex_Check(raw) || numpyKind == 'c')
    throw_cast_error(PyExc_TypeError, "argument " + std::to_string(argIndex) + ": a " +
                                          scalarTypeName(value, numpyKind) + " cannot be a kernel argument");
  if (PyFloat_Check(raw) || numpyKind == 'f') {
    unsigned word = data_type ? settings : (ORV_DataType_F32 | constantBit);
    return scalarSet(command, argIndex, word, setFloat(command, argIndex, value, name, word, data_type));
  }
  if (value.is_none()) {
    orvane::Layout layout = emptyLayout();
    layout.strides[0] = 1;
    orvane::Buffer hostBuffer = orvane::getSystem().createBuffer(layout, nullptr, ORV_Settings_Placed);
    return setBuffer(command, argIndex, hostBuffer, true, name, settings);
  }
  return ORV_InvalidArgValue;
}

}  // namespace

_orv_status set_argument(orvane::Command& command, int index, py::handle value, const char* name,
                         _orv_data_type data_type, bool constant) {
  const unsigned argIndex = static_cast<unsigned>(index);
  const unsigned constantBit = constant ? unsigned{ORV_Settings_Constant} : 0u;
  // A value refused here, or one that raised, must not leave the slot to
  // run with what it held before: the command records the failure as its
  // own, so that a run refuses it until the slot is set again.
  _orv_status status = ORV_Success;
  try {
    status = setValue(command, argIndex, value, nameOrEmpty(name), data_type, constantBit);
  } catch (...) {
    command.markArgumentFailed(argIndex, constantBit);
    throw;
  }
  if (status != ORV_Success) command.markArgumentFailed(argIndex, constantBit);
  return status;
}

void def_command_members(py::class_<orvane::Command>& cls) {
  using C = orvane::Command;
  cls.def("get_event", [](const C& c) { return c.getEvent(); });
  cls.def("get_kernel", [](const C& c) { return c.getKernel(); });
  cls.def(
      "set_arg",
      [](C& c, int index, py::object value, const char* name, _orv_data_type data_type) {
        return set_argument(c, index, value, name, data_type, false);
      },
      py::arg("index"), py::arg("value"), py::arg("name") = "", py::arg("data_type") = ORV_DataType_Undefined,
      "Set a kernel argument from a Buffer, tensor-like object, or scalar value.");
  cls.def(
      "set_const",
      [](C& c, int index, py::object value, const char* name, _orv_data_type data_type) {
        return set_argument(c, index, value, name, data_type, true);
      },
      py::arg("index"), py::arg("value"), py::arg("name") = "", py::arg("data_type") = ORV_DataType_Undefined,
      "Set a compile-time or immutable command argument.");
  cls.def(
      "finalize",
      [](C& c, py::object grid, py::object block, Unsigned<uint64_t> shared_memory_size) {
        orv_dim3 g = to_dim3(grid, "grid");
        orv_dim3 b = to_dim3(block, "block");
        // Cutting the size to 32 bits would hand the kernel less shared memory
        // than it was told it has.
        if (shared_memory_size > UINT32_MAX) throw py::value_error("shared_memory_size does not fit 32 bits");
        return c.finalize(g, b, static_cast<unsigned>(shared_memory_size));
      },
      py::arg("grid"), py::arg("block") = py::list(), py::arg("shared_memory_size") = 0,
      "Finalize launch geometry. grid/block accept [x], [x,y], or [x,y,z].");
}

void def_schedule_members(py::class_<orvane::Schedule>& cls) {
  using S = orvane::Schedule;
  cls.def(
      "create_command",
      [](S& s, const orvane::Kernel& kernel, const std::vector<orvane::Buffer>& buffers,
         const std::vector<orv_dim3>& dims) {
        orvane::Command command = createWithArguments(s, kernel, [&](orvane::Command& c) {
          for (size_t i = 0; i < buffers.size(); ++i)
            checkArgument(setBuffer(c, static_cast<unsigned>(i), buffers[i], false, "", 0), i);
        });
        if (command) finalizeIfGiven(command, dims);
        return command;
      },
      py::arg("kernel"), py::arg("buffers") = std::vector<orvane::Buffer>{}, py::arg("dims") = std::vector<orv_dim3>{});
  cls.def(
      "create_command",
      [](S& s, const orvane::Kernel& kernel, const std::vector<py::object>& buffers,
         const std::vector<orv_dim3>& dims) {
        orvane::Command command = createWithArguments(s, kernel, [&](orvane::Command& c) {
          for (size_t i = 0; i < buffers.size(); ++i)
            checkArgument(set_argument(c, static_cast<int>(i), buffers[i], "", ORV_DataType_Undefined, false), i);
        });
        if (command) finalizeIfGiven(command, dims);
        return command;
      },
      py::arg("kernel"), py::arg("buffers") = std::vector<py::object>{}, py::arg("dims") = std::vector<orv_dim3>{});
  {
    orvane::Event noEvent;
    orvane::Stream noStream;
    cls.def(
        "create_signal",
        [](S& s, const orvane::Event& event, int signal_value) {
          return s.createSignalCommand(event, signal_value, 0);
        },
        py::arg("event") = noEvent, py::arg("signal_value") = 1);
    cls.def(
        "create_wait",
        [](S& s, const orvane::Event& event, int wait_value) { return s.createWaitCommand(event, wait_value, 0); },
        py::arg("event"), py::arg("wait_value") = 1);
    cls.def("get_commands", [](const S& s) { return s.getCommands(); });
    cls.def(
        "run",
        [](S& s, const orvane::Stream& stream, Unsigned<unsigned> non_blocking) {
          return s.run(stream, non_blocking ? unsigned{ORV_Settings_NonBlocking} : 0u);
        },
        py::arg("stream") = noStream, py::arg("non_blocking") = false);
  }
}

}  // namespace pyorvane
