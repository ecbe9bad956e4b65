// The four enumeration submodules and the functions of `property`.

#include <stdexcept>
#include <string>

#include "bindings.h"
#include "host_access.h"
#include "orvane/names.h"

namespace pyorvane {

namespace {

// Short name of each value kind, indexed by kind code.
const char* const kKindNames[] = {"int", "flt", "str", "int_vec", "flt_vec", "str_vec", "obj_vec", "null"};

void checkPropertyId(int id) {
  if (id < 0 || id >= ORV_PROPERTY_CNT) throw std::runtime_error("Invalid property");
}

}  // namespace

void register_enums(py::module_& module) {
  auto status = module.def_submodule("status");
  py::enum_<_orv_status> statusEnum(status, "orv_status", py::module_local());
  // Every status code; the list's last entry, a positive length, is none.
#define ORV_X_PY_STATUS(number, name) \
  if ((number) <= 0) statusEnum.value(#name, ORV_##name);
  ORV_STATUS_LIST(ORV_X_PY_STATUS)
#undef ORV_X_PY_STATUS
  statusEnum.export_values();

  auto property = module.def_submodule("property");
  py::enum_<_orv_property> propertyEnum(property, "orv_property", py::module_local());
  for (int value = 0; value <= ORV_PROPERTY_CNT; ++value) {
    const char* name = orvGetPropName(value);
    if (*name) propertyEnum.value(name, static_cast<_orv_property>(value));
  }
  propertyEnum.export_values();
  property.def("get_count", []() { return ORV_PROPERTY_CNT; });
  property.def("get_name", [](int id) { return std::string(orvGetPropName(id)); });
  property.def("get_enum", [](const std::string& name) { return static_cast<_orv_property>(propertyByName(name)); });
  property.def("get", [](int id) {
    checkPropertyId(id);
    return static_cast<_orv_property>(id);
  });
  property.def("get_type", [](int id) {
    checkPropertyId(id);
    return std::string(kKindNames[orv_property_type_map[id]]);
  });

  auto eventType = module.def_submodule("event_type");
  py::enum_<_orv_event_type>(eventType, "orv_event_type", py::module_local())
      .value("Shared", ORV_EventType_Shared)
      .value("Signal", ORV_EventType_Signal)
      .value("Fence", ORV_EventType_Fence)
      .export_values();

  auto dataType = module.def_submodule("data_type");
  py::enum_<_orv_data_type> dataTypeEnum(dataType, "orv_data_type", py::module_local());
  // The element types and Undefined; the mask and flag values have no
  // Python name.
#define ORV_X_PY_DATA_TYPE(number, name, bits, python) dataTypeEnum.value(#python, ORV_DataType_##name);
#define ORV_X_PY_OTHER(number, name, python) \
  if (*#python) dataTypeEnum.value(#python, ORV_DataType_##name);
  ORV_DATA_TYPE_LIST(ORV_X_PY_DATA_TYPE, ORV_X_PY_OTHER)
#undef ORV_X_PY_DATA_TYPE
#undef ORV_X_PY_OTHER
  dataTypeEnum.export_values();
}

}  // namespace pyorvane
