/*
 * Translates between numbers and names for functions, properties, statuses and data types, and
 * answers small questions about types and layouts. The tables are generated from the shared list
 * macros, so a new list entry appears here by itself. Functions and properties are looked up by
 * position, statuses and data types by a search over value and name pairs. Names are stored with
 * their prefix; number-to-name lookups skip it by moving the pointer, so the returned text lives
 * in static storage and must not be freed.
 */
#include "orvane/names.h"

#include <cstring>
#include <string>

namespace {

struct EnumName {
  const char* name;
  size_t length;
};

struct ValueName {
  int32_t value;
  EnumName name;
};

// sizeof counts the terminating zero, hence the - 1. It needs a string literal; a pointer would
// give the pointer's size.
#define ORV_NAME(text) \
  EnumName { text, sizeof(text) - 1 }

#define ORV_X_FUNCTION_NAME(number, fn, params) ORV_NAME("RF_" #fn),
// The extra entry in front shifts the table by one: value -1 sits at index 0, value 0 at index 1.
// The last entry stands for ORV_FUNCTION_CNT.
constexpr EnumName kFunctionNames[] = {ORV_NAME("ORV_FUNCTION_INVALID"),
                                       ORV_FUNCTION_LIST(ORV_X_FUNCTION_NAME) ORV_NAME("ORV_FUNCTION_CNT")};
#undef ORV_X_FUNCTION_NAME

#define ORV_X_PROPERTY_NAME(value, name, kind) ORV_NAME("RP_" #name),
constexpr EnumName kPropertyNames[] = {ORV_NAME("ORV_PROPERTY_INVALID"),
                                       ORV_PROPERTY_LIST(ORV_X_PROPERTY_NAME) ORV_NAME("ORV_PROPERTY_CNT")};
#undef ORV_X_PROPERTY_NAME

#define ORV_X_STATUS_NAME(value, name) ValueName{value, ORV_NAME("ORV_" #name)},
constexpr ValueName kStatuses[] = {ORV_STATUS_LIST(ORV_X_STATUS_NAME)};
#undef ORV_X_STATUS_NAME

// The list takes two macros and gets the same one twice, so entries of both kinds land in one
// table; the dots swallow arguments not needed here.
#define ORV_X_DATA_TYPE_NAME(value, name, ...) ValueName{value, ORV_NAME("ORV_DataType_" #name)},
constexpr ValueName kDataTypes[] = {ORV_DATA_TYPE_LIST(ORV_X_DATA_TYPE_NAME, ORV_X_DATA_TYPE_NAME)};
#undef ORV_X_DATA_TYPE_NAME

#undef ORV_NAME

// These lengths must change together with the literals in the macros above, or names come back cut
// in the wrong place.
constexpr size_t kFunctionPrefix = 3;   // "RF_"
constexpr size_t kPropertyPrefix = 3;   // "RP_"
constexpr size_t kDataTypePrefix = 13;  // "ORV_DataType_"

// Lookups by value index the name tables directly, so the function and
// property lists must be dense and in value order.
#define ORV_X_NUMBER(value, ...) value,
constexpr int kFunctionNumbers[] = {ORV_FUNCTION_LIST(ORV_X_NUMBER)};
constexpr int kPropertyNumbers[] = {ORV_PROPERTY_LIST(ORV_X_NUMBER)};
#undef ORV_X_NUMBER

// Numbers 0, 1, 3 fail at i = 2, which stops the build before a gap could shift every later name.
template <size_t N>
constexpr bool dense(const int (&numbers)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (numbers[i] != static_cast<int>(i)) return false;
  return true;
}
static_assert(dense(kFunctionNumbers) && dense(kPropertyNumbers), "lists are dense and ordered");

// Equal neighbours fail as well, so no value occurs twice and the first match in nameByValue is
// the only one.
template <size_t N>
constexpr bool ascending(const ValueName (&table)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (table[i - 1].value >= table[i].value) return false;
  return true;
}
static_assert(ascending(kStatuses), "status list in ascending order");
static_assert(ascending(kDataTypes), "data-type list in ascending order");
// Ties the length used by orvGetStatusName to the literal "ORV_" in the status table.
static_assert(ORV_STATUS_PREFIX_LEN == 4);

bool sameName(const EnumName& entry, const std::string& wanted) {
  // Lengths are compared first, so memcmp reads no further than either name goes.
  return entry.length == wanted.size() && std::memcmp(entry.name, wanted.data(), entry.length) == 0;
}

// Value of the first entry named `prefix + name`, or `missing`.
template <size_t N>
int findByName(const EnumName (&table)[N], const char* prefix, const char* name, int missing) {
  const std::string wanted = std::string(prefix) + name;
  // Index minus one undoes the shift of the table. The two end entries begin with "ORV_", so a
  // wanted name beginning with "RF_" or "RP_" cannot match them.
  for (size_t i = 0; i < N; ++i)
    if (sameName(table[i], wanted)) return static_cast<int>(i) - 1;
  return missing;
}

// The 64-bit value holds both int and uint32_t unchanged: 4294967295 stays positive and does not
// match an entry of -1.
template <size_t N>
const char* nameByValue(const ValueName (&table)[N], int64_t value, size_t prefix) {
  for (const ValueName& entry : table)
    if (entry.value == value) return entry.name.name + prefix;
  return "";
}

}  // namespace

const char* orvGetFuncName(int function) {
  // Unsigned arithmetic: -1 maps to 0 and nothing overflows at INT_MAX.
  const unsigned index = static_cast<unsigned>(function) + 1u;
  // The bound relies on ORV_FUNCTION_CNT being the number of list entries; with the two end
  // entries the last index is that count plus one.
  return index <= ORV_FUNCTION_CNT + 1 ? kFunctionNames[index].name + kFunctionPrefix : "";
}

int orvGetFuncEnum(const char* name) { return findByName(kFunctionNames, "RF_", name, ORV_FUNCTION_INVALID); }

const char* orvGetPropName(int property) {
  const unsigned index = static_cast<unsigned>(property) + 1u;
  return index <= ORV_PROPERTY_CNT + 1 ? kPropertyNames[index].name + kPropertyPrefix : "";
}

int orvGetPropEnum(const char* name) { return findByName(kPropertyNames, "RP_", name, ORV_PROPERTY_INVALID); }

const char* orvGetStatusName(int status) { return nameByValue(kStatuses, status, ORV_STATUS_PREFIX_LEN); }

int orvGetStatusEnum(const char* name) {
  const std::string wanted = std::string("ORV_") + name;
  for (const ValueName& entry : kStatuses)
    if (sameName(entry.name, wanted)) return entry.value;
  // An unknown name gives ORV_Success, so this result alone does not prove that the name exists.
  return ORV_Success;
}

uint32_t orvGetDataType(uint32_t data_type) { return data_type & ORV_DataType_Mask; }

uint32_t orvGetDataTypeFlags(uint32_t data_type) { return data_type & ORV_DataType_Flags_Mask; }

int32_t orvGetDataTypeSizeBits(uint32_t data_type) {
  const uint32_t type = data_type & ORV_DataType_Mask;
  // Types count from 1 and the size table from 0. Flags are masked off beforehand; type 0 and
  // types above 19 have size 0.
  return type >= 1 && type <= 19 ? orv_data_type_size_bits[type - 1] : 0;
}

uint64_t orvGetNumElements(const orv_buffer_layout* layout) {
  // Keeps the loop within dims. Rank 0 gives 1, the empty product; dimensions 2, 3 and 4 give 24,
  // and a zero dimension gives 0.
  if (layout->rank > ORV_MAX_RANK) return 0;
  uint64_t count = 1;
  for (uint32_t i = 0; i < layout->rank; ++i) count *= layout->dims[i];
  return count;
}

// Flag bits are not removed here, so the whole value must be in the list; otherwise the name is
// empty.
const char* orvGetDataTypeName(uint32_t data_type) { return nameByValue(kDataTypes, data_type, kDataTypePrefix); }
