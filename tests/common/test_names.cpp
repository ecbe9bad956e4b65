/*
 * Checks the lookups that turn function, property and status numbers into names and back, the
 * helpers that split a data-type word, the element count of a layout, the property kind table and
 * the exports of two shared libraries. The tables of cases go row by row through the function
 * under test, with the input streamed into the failure message. The lookups are called as linked
 * into the test; the last test opens the libraries at run time and asks just whether the symbols
 * exist.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "orvane/names.h"

namespace {

struct NameCase {
  const char* (*lookup)(int);
  int value;
  const char* expected;
};

// A number with no name gives an empty string, not null: EXPECT_STREQ tells the two apart. For
// functions 31 is the last name, 32 the count, and 33 has none.
TEST(Names, ValueToName) {
  const NameCase cases[] = {
      {orvGetFuncName, -1, "_FUNCTION_INVALID"},
      {orvGetFuncName, 0, "orvGetRuntimeProperty"},
      {orvGetFuncName, 31, "orvFinalizeCommand"},
      {orvGetFuncName, 32, "_FUNCTION_CNT"},
      {orvGetFuncName, 33, ""},
      {orvGetFuncName, -2, ""},
      {orvGetFuncName, INT_MAX, ""},
      {orvGetFuncName, INT_MIN, ""},
      {orvGetPropName, -1, "_PROPERTY_INVALID"},
      {orvGetPropName, 0, "Name"},
      {orvGetPropName, 11, "Keys"},
      {orvGetPropName, 44, "MemoryUtilization"},
      {orvGetPropName, 45, "_PROPERTY_CNT"},
      {orvGetPropName, 46, ""},
      {orvGetPropName, INT_MAX, ""},
      {orvGetStatusName, -83, "InvalidDevice"},
      {orvGetStatusName, -88, "InvalidSystem"},
      {orvGetStatusName, -1, "DeviceNotFound"},
      {orvGetStatusName, 0, "Success"},
      {orvGetStatusName, 4, "STATUS_PREFIX_LEN"},
      {orvGetStatusName, -20, ""},
      {orvGetStatusName, 1, ""},
      {orvGetStatusName, INT_MIN, ""},
  };
  for (const NameCase& c : cases) EXPECT_STREQ(c.lookup(c.value), c.expected) << c.value;
}

struct EnumCase {
  int (*lookup)(const char*);
  const char* name;
  int expected;
};

// The match is exact, so a wrong case, a cut-off name or the RF_ prefix finds nothing. An unknown
// function or property gives -1, but an unknown status gives 0, the same number as Success.
TEST(Names, NameToValue) {
  const EnumCase cases[] = {
      {orvGetFuncEnum, "orvFinalizeCommand", 31},
      {orvGetFuncEnum, "orvGetRuntimeProperty", 0},
      {orvGetFuncEnum, "RF_orvFinalizeCommand", -1},
      {orvGetFuncEnum, "", -1},
      {orvGetFuncEnum, "_FUNCTION_CNT", -1},
      {orvGetFuncEnum, "orvfinalizecommand", -1},
      {orvGetPropEnum, "Name", 0},
      {orvGetPropEnum, "name", -1},
      {orvGetPropEnum, "Keys", 11},
      {orvGetPropEnum, "MemoryUtilization", 44},
      {orvGetPropEnum, "Nam", -1},
      {orvGetStatusEnum, "InvalidDevice", -83},
      {orvGetStatusEnum, "STATUS_PREFIX_LEN", 4},
      {orvGetStatusEnum, "Success", 0},
      {orvGetStatusEnum, "NoSuchStatus", 0},
      {orvGetStatusEnum, "InvalidSystem", -88},
  };
  for (const EnumCase& c : cases) EXPECT_EQ(c.lookup(c.name), c.expected) << c.name;
}

// A name shared by two numbers would break the trip back: 31 gives orvFinalizeCommand, which must
// give 31.
TEST(Names, EveryFunctionAndPropertyRoundTrips) {
  for (int f = 0; f < ORV_FUNCTION_CNT; ++f) EXPECT_EQ(orvGetFuncEnum(orvGetFuncName(f)), f);
  for (int p = 0; p < ORV_PROPERTY_CNT; ++p) EXPECT_EQ(orvGetPropEnum(orvGetPropName(p)), p);
  EXPECT_STREQ(orv_function_traits<RF_orvSetCommandScalar>::name, "orvSetCommandScalar");
}

TEST(DataTypes, Helpers) {
  struct Case {
    uint32_t word;
    uint32_t type, flags;
    int32_t bits;
    const char* name;
  };
  // The low five bits hold the type and the next two the flags. 35 is 32 + 3: type 3, flags 32, 16
  // bits. The name belongs to type and flags together, so 65 has none although its type 1 is F32.
  const Case cases[] = {
      {0, 0, 0, 0, "Undefined"},   {1, 1, 0, 32, "F32"},        {19, 19, 0, 8, "Bool"}, {16, 16, 0, 64, "F64"},
      {14, 14, 0, 4, "I4"},        {20, 20, 0, 0, ""},          {31, 31, 0, 0, "Mask"}, {32, 0, 32, 0, "Block"},
      {33, 1, 32, 32, "Block_8"},  {35, 3, 32, 16, "Block_32"}, {65, 1, 64, 32, ""},    {96, 0, 96, 0, "Flags_Mask"},
      {0xFFFFFFFF, 31, 96, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvGetDataType(c.word), c.type) << c.word;
    EXPECT_EQ(orvGetDataTypeFlags(c.word), c.flags) << c.word;
    EXPECT_EQ(orvGetDataTypeSizeBits(c.word), c.bits) << c.word;
    EXPECT_STREQ(orvGetDataTypeName(c.word), c.name) << c.word;
  }
  EXPECT_EQ(ORV_DataType_Block_8, ORV_DataType_Block | ORV_DataType_F32);
}

TEST(DataTypes, NumElements) {
  struct Case {
    uint32_t rank;
    uint64_t dims[8];
    uint64_t expected;
  };
  // No dimensions give 1, the empty product, and a rank above 8 gives 0. The product wraps at 64
  // bits: 2^32 times 2^32 leaves 0.
  const Case cases[] = {
      {0, {}, 1},
      {3, {2, 3, 4}, 24},
      {3, {2, 0, 4}, 0},
      {2, {5, 7, 100}, 35},  // dims past the rank are not read
      {8, {2, 2, 2, 2, 2, 2, 2, 2}, 256},
      {9, {2, 2, 2, 2, 2, 2, 2, 2}, 0},
      {2, {1ull << 32, 1ull << 32}, 0},  // wraps
  };
  for (const Case& c : cases) {
    orv_buffer_layout layout{};
    layout.rank = c.rank;
    for (int i = 0; i < 8; ++i) layout.dims[i] = c.dims[i];
    EXPECT_EQ(orvGetNumElements(&layout), c.expected) << c.rank;
  }
}

TEST(PropertyKinds, TableMatchesTheKindsCallersRelyOn) {
  const std::pair<int, int> cases[] = {
      {RP_Name, ORV_PT_Str},
      {RP_Type, ORV_PT_Str},
      {RP_Vendor, ORV_PT_Str},
      {RP_Architecture, ORV_PT_Str},
      {RP_Size, ORV_PT_Int},
      {RP_Value, ORV_PT_Int},
      {RP_ElapsedTime, ORV_PT_Flt},
      {RP_MaxPower, ORV_PT_Flt},
      {RP_Shape, ORV_PT_IntVec},
      {RP_Keys, ORV_PT_IntVec},
      {RP_SubUnits, ORV_PT_StrVec},
      {RP_DataTypes, ORV_PT_StrVec},
      {RP_ClockModes, ORV_PT_StrVec},
      {RP_PowerModes, ORV_PT_StrVec},
      {RP_CoreSubsystem, ORV_PT_ObjVec},
      {RP_MemorySubsystem, ORV_PT_ObjVec},
      {RP_Limits, ORV_PT_ObjVec},
  };
  for (auto [property, kind] : cases) EXPECT_EQ(orv_property_type_map[property], kind) << property;
}

// Both shared libraries export the eleven helpers: the lookups with C++
// linkage, the data-type helpers with C linkage.
TEST(Exports, BothLibrariesExportTheHelpers) {
  // The mangled names spell out the parameter types, i for int and PKc for const char*, so
  // changing a parameter changes the symbol and fails here.
  const char* symbols[] = {"_Z14orvGetFuncNamei",   "_Z14orvGetFuncEnumPKc", "_Z14orvGetPropNamei",
                           "_Z14orvGetPropEnumPKc", "_Z16orvGetStatusNamei", "_Z16orvGetStatusEnumPKc",
                           "orvGetDataType",        "orvGetDataTypeFlags",   "orvGetDataTypeSizeBits",
                           "orvGetNumElements",     "orvGetDataTypeName"};
  for (const char* path : {"liborvane-api.so", CPURT_PATH}) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // Stops here on failure, because a null handle makes dlsym search the whole process on Linux.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* symbol : symbols) EXPECT_NE(dlsym(library, symbol), nullptr) << path << " " << symbol;
    dlclose(library);
  }
}

}  // namespace
