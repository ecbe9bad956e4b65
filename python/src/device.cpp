// Members of Device: libraries, events, streams, schedules and the lists.

#include <Python.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "bindings.h"

namespace pyorvane {

namespace {

// Turns an empty handle into a RuntimeError carrying the message. The three load_library overloads
// all return through here, so a failed load reaches Python as an exception and not as a falsy
// Library.
orvane::Library checkedLibrary(orvane::Library library, const std::string& message) {
  if (!library) throw std::runtime_error(message);
  return library;
}

// The file name in the text as os.fsdecode gives it: a name that is no UTF-8
// would leave the error without any text.
[[noreturn]] void throwPathNotLoaded(const std::string& path) {
  auto name = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!name) throw py::error_already_set();
  py::str message = py::str("load_library: failed to load library {}").format(name);
  PyErr_SetObject(PyExc_RuntimeError, message.ptr());
  throw py::error_already_set();
}

}  // namespace

void def_device_members(py::class_<orvane::Device>& cls) {
  using D = orvane::Device;
  cls.def("get_info", [](const D& d) { return d.getInfo(); });
  def_device_buffer_members(cls);
  cls.def("get_buffers", [](const D& d) { return d.getBuffers(); });
  cls.def("load_library", [](D& d, std::string data, Unsigned<uint64_t> given) {
    // The plugin never reads past the image it was given.
    uint64_t size = std::min<uint64_t>(given, data.size());
    return checkedLibrary(d.createLibrary(data.data(), static_cast<unsigned long>(size), 0),
                          "load_library: failed to create library from data");
  });
  cls.def("load_library", [](D& d, const orvane::Info& info, const std::string& name) {
    return checkedLibrary(d.loadLibrary(info, name), "load_library: failed to load library " + name);
  });
  cls.def("load_library", [](D& d, const FsPath& fsPath) {
    const std::string& path = fsPath.value;
    // The loader would open the file named by the text before the null.
    if (path.find('\0') != std::string::npos) throwPathNotLoaded(path);
    orvane::Library library = d.createLibrary(path, 0);
    if (!library) throwPathNotLoaded(path);
    return library;
  });
  cls.def("get_libraries", [](const D& d) { return d.getLibraries(); });
  cls.def(
      "create_event", [](D& d, _orv_event_type event_type) { return d.createEvent(event_type, 0); },
      py::arg("event_type") = ORV_EventType_Shared);
  cls.def("get_events", [](const D& d) { return d.getEvents(); });
  cls.def("create_stream", [](D& d) { return d.createStream(0); });
  cls.def("get_streams", [](const D& d) { return d.getStreams(); });
  cls.def("create_schedule", [](D& d) { return d.createSchedule(0); });
  cls.def("get_schedules", [](const D& d) { return d.getSchedules(); });
}

}  // namespace pyorvane
