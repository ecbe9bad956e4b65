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

// The module's own copy of the kind of each property.
#define ORV_X_PY_KIND(value, name, kind) kind,
constexpr int32_t kPropertyKinds[ORV_PROPERTY_CNT] = {ORV_PROPERTY_LIST(ORV_X_PY_KIND)};
#undef ORV_X_PY_KIND

void checkPropertyId(int id) {
  if (id < 0 || id >= ORV_PROPERTY_CNT) throw std::runtime_error("Invalid property");
}

}  // namespace

void register_enums(py::module_& module) {
  auto status = module.def_submodule("status");
  py::enum_<_orv_status> statusEnum(status, "orv_status", py::module_local());
  for (int value = -88; value <= 0; ++value) {
    const char* name = orvGetStatusName(value);
    if (*name) statusEnum.value(name, static_cast<_orv_status>(value));
  }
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
  property.def("get_enum", [](const std::string& name) {
    return static_cast<_orv_property>(propertyByName(name));
  });
  property.def("get", [](int id) {
    checkPropertyId(id);
    return static_cast<_orv_property>(id);
  });
  property.def("get_type", [](int id) {
    checkPropertyId(id);
    return std::string(kKindNames[kPropertyKinds[id]]);
  });

  auto eventType = module.def_submodule("event_type");
  py::enum_<_orv_event_type>(eventType, "orv_event_type", py::module_local())
      .value("Shared", ORV_EventType_Shared)
      .value("Signal", ORV_EventType_Signal)
      .value("Fence", ORV_EventType_Fence)
      .export_values();

  auto dataType = module.def_submodule("data_type");
  py::enum_<_orv_data_type>(dataType, "orv_data_type", py::module_local())
      .value("undefined", ORV_DataType_Undefined)
      .value("float32", ORV_DataType_F32)
      .value("float16", ORV_DataType_F16)
      .value("bfloat16", ORV_DataType_BF16)
      .value("float8", ORV_DataType_F8)
      .value("bfloat8", ORV_DataType_BF8)
      .value("float4", ORV_DataType_F4)
      .value("bfloat4", ORV_DataType_BF4)
      .value("int32", ORV_DataType_I32)
      .value("uint32", ORV_DataType_U32)
      .value("int16", ORV_DataType_I16)
      .value("uint16", ORV_DataType_U16)
      .value("int8", ORV_DataType_I8)
      .value("uint8", ORV_DataType_U8)
      .value("int4", ORV_DataType_I4)
      .value("uint4", ORV_DataType_U4)
      .value("float64", ORV_DataType_F64)
      .value("int64", ORV_DataType_I64)
      .value("uint64", ORV_DataType_U64)
      .value("bool", ORV_DataType_Bool)
      .export_values();
}

}  // namespace pyorvane
