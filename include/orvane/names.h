#pragma once
// Names of the plugin interface's enumerators, and data-type word helpers.
// Exported by the host library and by every plugin built from the common
// sources. Returned names point into constant tables that live as long as the
// library; never free them. String arguments must be zero-terminated.

#include <stdint.h>

#include "orvane/export.h"
#include "orvane/plugin_api.h"

// Name without "RF_" of a function number -1 to 32, else "".
ORVANE_EXPORT const char* orvGetFuncName(int function);
// Function number of a name given without "RF_", else -1.
ORVANE_EXPORT int orvGetFuncEnum(const char* name);
// Name without "RP_" of a property id -1 to 45, else "".
ORVANE_EXPORT const char* orvGetPropName(int property);
// Property id of a name given without "RP_", else -1.
ORVANE_EXPORT int orvGetPropEnum(const char* name);
// Name without "ORV_" of a status value, else "".
ORVANE_EXPORT const char* orvGetStatusName(int status);
// Status value of a name given without "ORV_", else 0 (as for "Success").
ORVANE_EXPORT int orvGetStatusEnum(const char* name);

extern "C" {
// The element type bits (word & 31).
ORVANE_EXPORT uint32_t orvGetDataType(uint32_t data_type);
// The flag bits (word & 96).
ORVANE_EXPORT uint32_t orvGetDataTypeFlags(uint32_t data_type);
// Element size in bits; 0 for types without a size. Flags never change it.
ORVANE_EXPORT int32_t orvGetDataTypeSizeBits(uint32_t data_type);
// Product of the first `rank` dims (wrapping), 1 for rank 0, 0 above rank 8.
ORVANE_EXPORT uint64_t orvGetNumElements(const orv_buffer_layout* layout);
// Name without "ORV_DataType_" of the whole word, flags included, else "".
ORVANE_EXPORT const char* orvGetDataTypeName(uint32_t data_type);
}
