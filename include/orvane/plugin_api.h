#pragma once
// The plugin interface: what a runtime plugin exports and what the host binds.
// Every value here is binary interface; a plugin built elsewhere must agree on each.

#include <stddef.h>
#include <stdint.h>

#include "orvane/export.h"

// ---------------------------------------------------------------------------
// Lists. Each enumeration is declared once here; the enumerators, the name
// tables and the host's function table are all expanded from these lists.
// ---------------------------------------------------------------------------

// X(number, name, parameter list). Every function returns int: an id or
// ORV_Success on success, a negative _orv_status on failure.
#define ORV_FUNCTION_LIST(X)                                                                                   \
  X(0, orvGetRuntimeProperty, (int property, void* value, size_t* size))                                       \
  X(1, orvGetDeviceProperty, (int device, int property, void* value, size_t* size))                            \
  X(2, orvCreateBuffer, (int device, orv_buffer_layout layout, void* host_data, unsigned settings))            \
  X(3, orvGetBufferProperty, (int buffer, int property, void* value, size_t* size))                            \
  X(4, orvCopyBuffer, (int buffer, void* host_memory, unsigned settings))                                      \
  X(5, orvFillBuffer, (int buffer, void* pattern, unsigned pattern_size))                                      \
  X(6, orvReleaseBuffer, (int buffer))                                                                         \
  X(7, orvCreateLibrary, (int device, void* image, size_t image_size, unsigned settings))                      \
  X(8, orvCreateLibraryFromFile, (int device, const char* path, unsigned settings))                            \
  X(9, orvGetLibraryProperty, (int library, int property, void* value, size_t* size))                          \
  X(10, orvReleaseLibrary, (int library))                                                                      \
  X(11, orvGetKernel, (int library, const char* name))                                                         \
  X(12, orvGetKernelProperty, (int kernel, int property, void* value, size_t* size))                           \
  X(13, orvCreateEvent, (int device, _orv_event_type event_type, unsigned settings))                           \
  X(14, orvGetEventProperty, (int event, int property, void* value, size_t* size))                             \
  X(15, orvSignalEvent, (int event, int value))                                                                \
  X(16, orvWaitEvent, (int event, int value))                                                                  \
  X(17, orvReleaseEvent, (int event))                                                                          \
  X(18, orvCreateStream, (int device, int flags))                                                              \
  X(19, orvGetStreamProperty, (int stream, int property, void* value, size_t* size))                           \
  X(20, orvReleaseStream, (int stream))                                                                        \
  X(21, orvCreateSchedule, (int device, unsigned settings))                                                    \
  X(22, orvGetScheduleProperty, (int schedule, int property, void* value, size_t* size))                       \
  X(23, orvRunSchedule, (int schedule, int stream, unsigned settings))                                         \
  X(24, orvReleaseSchedule, (int schedule))                                                                    \
  X(25, orvCreateCommand, (int schedule, int kernel, unsigned settings))                                       \
  X(26, orvCreateSignalCommand, (int schedule, int event, int value, unsigned settings))                       \
  X(27, orvCreateWaitCommand, (int schedule, int event, int value, unsigned settings))                         \
  X(28, orvGetCommandProperty, (int command, int property, void* value, size_t* size))                         \
  X(29, orvSetCommandArgument, (int command, unsigned index, int buffer, const char* name, unsigned settings)) \
  X(30, orvSetCommandScalar, (int command, unsigned index, void* value, const char* name, unsigned settings))  \
  X(31, orvFinalizeCommand, (int command, orv_dim3 grid, orv_dim3 block, unsigned shared_memory))

// X(value, name without "RP_", kind)
#define ORV_PROPERTY_LIST(X)                  \
  X(0, Name, ORV_PT_Str)                      \
  X(1, Type, ORV_PT_Str)                      \
  X(2, Value, ORV_PT_Int)                     \
  X(3, ID, ORV_PT_Int)                        \
  X(4, Description, ORV_PT_Str)               \
  X(5, Count, ORV_PT_Int)                     \
  X(6, Size, ORV_PT_Int)                      \
  X(7, Rank, ORV_PT_Int)                      \
  X(8, Shape, ORV_PT_IntVec)                  \
  X(9, SubUnits, ORV_PT_StrVec)               \
  X(10, SubUnitType, ORV_PT_Str)              \
  X(11, Keys, ORV_PT_IntVec)                  \
  X(12, Vendor, ORV_PT_Str)                   \
  X(13, Architecture, ORV_PT_Str)             \
  X(14, Version, ORV_PT_Str)                  \
  X(15, MajorVersion, ORV_PT_Int)             \
  X(16, MinorVersion, ORV_PT_Int)             \
  X(17, CoreSubsystem, ORV_PT_ObjVec)         \
  X(18, MemorySubsystem, ORV_PT_ObjVec)       \
  X(19, Limits, ORV_PT_ObjVec)                \
  X(20, Features, ORV_PT_Str)                 \
  X(21, GlobalMemorySize, ORV_PT_Int)         \
  X(22, CoreMemorySize, ORV_PT_Int)           \
  X(23, CoreRegisterSize, ORV_PT_Int)         \
  X(24, SIMDSize, ORV_PT_Int)                 \
  X(25, CoreClockRate, ORV_PT_Int)            \
  X(26, MemoryClockRate, ORV_PT_Int)          \
  X(27, MemoryBusWidth, ORV_PT_Int)           \
  X(28, MaxThreadsPerBlock, ORV_PT_Int)       \
  X(29, TimeStamp, ORV_PT_Int)                \
  X(30, ElapsedTime, ORV_PT_Flt)              \
  X(31, MaxThreadsPerThreadgroup, ORV_PT_Int) \
  X(32, MaxThreadgroupsPerCore, ORV_PT_Int)   \
  X(33, MaxThreadgroupMemorySize, ORV_PT_Int) \
  X(34, Location, ORV_PT_Str)                 \
  X(35, MaxTransferRate, ORV_PT_Int)          \
  X(36, UnifiedMemory, ORV_PT_Int)            \
  X(37, MaxBufferSize, ORV_PT_Int)            \
  X(38, DataTypes, ORV_PT_StrVec)             \
  X(39, ClockModes, ORV_PT_StrVec)            \
  X(40, BaseClock, ORV_PT_Int)                \
  X(41, PowerModes, ORV_PT_StrVec)            \
  X(42, MaxPower, ORV_PT_Flt)                 \
  X(43, CoreUtilization, ORV_PT_Int)          \
  X(44, MemoryUtilization, ORV_PT_Int)

// X(value, name without "ORV_"), ascending by value.
#define ORV_STATUS_LIST(X)                   \
  X(-88, InvalidSystem)                      \
  X(-87, InvalidStream)                      \
  X(-86, InvalidSchedule)                    \
  X(-85, InvalidRuntime)                     \
  X(-84, InvalidLibrary)                     \
  X(-83, InvalidDevice)                      \
  X(-82, InvalidCommand)                     \
  X(-81, InvalidBuffer)                      \
  X(-80, InvalidObject)                      \
  X(-72, MaxSizeRestrictionExceeded)         \
  X(-71, InvalidSpecId)                      \
  X(-70, InvalidDeviceQueue)                 \
  X(-66, InvalidCompilerOptions)             \
  X(-65, InvalidImageDescriptor)             \
  X(-64, InvalidProperty)                    \
  X(-63, InvalidGlobalWorkSize)              \
  X(-62, InvalidMipLevel)                    \
  X(-61, InvalidBufferSize)                  \
  X(-60, InvalidGlObject)                    \
  X(-59, InvalidOperation)                   \
  X(-58, InvalidEvent)                       \
  X(-57, InvalidEventWaitList)               \
  X(-56, InvalidGlobalOffset)                \
  X(-55, InvalidWorkItemSize)                \
  X(-54, InvalidWorkGroupSize)               \
  X(-53, InvalidWorkDimension)               \
  X(-52, InvalidKernelArgs)                  \
  X(-51, InvalidArgSize)                     \
  X(-50, InvalidArgValue)                    \
  X(-49, InvalidArgIndex)                    \
  X(-48, InvalidKernel)                      \
  X(-47, InvalidKernelDefinition)            \
  X(-46, InvalidKernelName)                  \
  X(-45, InvalidProgramExecutable)           \
  X(-44, InvalidProgram)                     \
  X(-43, InvalidBuildOptions)                \
  X(-42, InvalidBinary)                      \
  X(-41, InvalidSampler)                     \
  X(-40, InvalidImageSize)                   \
  X(-39, InvalidImageFormatDescriptor)       \
  X(-38, InvalidMemObject)                   \
  X(-37, InvalidHostPtr)                     \
  X(-36, InvalidCommandQueue)                \
  X(-35, InvalidQueueProperties)             \
  X(-34, InvalidContext)                     \
  X(-31, InvalidDeviceType)                  \
  X(-30, InvalidValue)                       \
  X(-19, KernelArgInfoNotAvailable)          \
  X(-18, DevicePartitionFailed)              \
  X(-17, LinkProgramFailure)                 \
  X(-16, LinkerNotAvailable)                 \
  X(-15, CompileProgramFailure)              \
  X(-14, ExecStatusErrorForEventsInWaitList) \
  X(-13, MisalignedSubBufferOffset)          \
  X(-12, MapFailure)                         \
  X(-11, BuildProgramFailure)                \
  X(-10, ImageFormatNotSupported)            \
  X(-9, ImageFormatMismatch)                 \
  X(-8, MemCopyOverlap)                      \
  X(-7, ProfilingInfoNotAvailable)           \
  X(-6, OutOfHostMemory)                     \
  X(-5, OutOfResources)                      \
  X(-4, MemObjectAllocationFailure)          \
  X(-3, CompilerNotAvailable)                \
  X(-2, DeviceNotAvailable)                  \
  X(-1, DeviceNotFound)                      \
  X(0, Success)                              \
  X(4, STATUS_PREFIX_LEN)

// T(value, name, size in bits, Python name) for element types; M(value, name,
// Python name) for the other enumerators (no size; only Undefined has a Python
// name). Ascending by value.
#define ORV_DATA_TYPE_LIST(T, M) \
  M(0, Undefined, undefined)     \
  T(1, F32, 32, float32)         \
  T(2, F16, 16, float16)         \
  T(3, BF16, 16, bfloat16)       \
  T(4, F8, 8, float8)            \
  T(5, BF8, 8, bfloat8)          \
  T(6, F4, 4, float4)            \
  T(7, BF4, 4, bfloat4)          \
  T(8, I32, 32, int32)           \
  T(9, U32, 32, uint32)          \
  T(10, I16, 16, int16)          \
  T(11, U16, 16, uint16)         \
  T(12, I8, 8, int8)             \
  T(13, U8, 8, uint8)            \
  T(14, I4, 4, int4)             \
  T(15, U4, 4, uint4)            \
  T(16, F64, 64, float64)        \
  T(17, I64, 64, int64)          \
  T(18, U64, 64, uint64)         \
  T(19, Bool, 8, bool)           \
  M(31, Mask, )                  \
  M(32, Block, )                 \
  M(33, Block_8, )               \
  M(34, Block_16, )              \
  M(35, Block_32, )              \
  M(96, Flags_Mask, )

// ---------------------------------------------------------------------------
// Enumerations (signed 32-bit; cross the interface as int)
// ---------------------------------------------------------------------------

#define ORV_X_FUNCTION_ENUM(number, name, params) RF_##name = number,
enum _orv_function : int32_t {
  ORV_FUNCTION_INVALID = -1,
  ORV_FUNCTION_LIST(ORV_X_FUNCTION_ENUM) ORV_FUNCTION_CNT = 32
};
#undef ORV_X_FUNCTION_ENUM

#define ORV_X_PROPERTY_ENUM(value, name, kind) RP_##name = value,
enum _orv_property : int32_t {
  ORV_PROPERTY_INVALID = -1,
  ORV_PROPERTY_LIST(ORV_X_PROPERTY_ENUM) ORV_PROPERTY_CNT = 45
};
#undef ORV_X_PROPERTY_ENUM

#define ORV_X_STATUS_ENUM(value, name) ORV_##name = value,
enum _orv_status : int32_t { ORV_STATUS_LIST(ORV_X_STATUS_ENUM) };
#undef ORV_X_STATUS_ENUM

#define ORV_X_DATA_TYPE_ENUM(value, name, ...) ORV_DataType_##name = value,
enum _orv_data_type : int32_t { ORV_DATA_TYPE_LIST(ORV_X_DATA_TYPE_ENUM, ORV_X_DATA_TYPE_ENUM) };
#undef ORV_X_DATA_TYPE_ENUM

enum _orv_event_type : int32_t {
  ORV_EventType_Shared = 0,
  ORV_EventType_Signal = 1,
  ORV_EventType_Fence = 2,
};

// Bits of the settings word, the last argument of most creating and acting
// functions. One bit value means different things to different functions.
enum orv_settings : uint32_t {
  // orvCopyBuffer: copy host memory into the buffer; clear: out of it.
  ORV_Settings_CopyIn = 1,
  // orvCreateBuffer: the caller chose the placement, ORV_Settings_OwnMemory
  // alone decides; without it the plugin takes ORV_Settings_OwnMemory too.
  ORV_Settings_Placed = 2,
  // orvSetCommandScalar (and argument settings): a constant argument. Read
  // whatever data type the low bits carry.
  ORV_Settings_Constant = 2,
  // orvCreateSchedule, orvRunSchedule: time the run (RP_ElapsedTime).
  ORV_Settings_Timed = 2,
  // orvCreateBuffer: the plugin allocates, copies in and frees the memory;
  // clear: the buffer wraps the caller's memory.
  ORV_Settings_OwnMemory = 4,
  // orvRunSchedule: a non-blocking run requested; no delivered plugin reads it.
  ORV_Settings_NonBlocking = 8,
  // The low five bits double as a data type (ORV_DataType_Mask): the element
  // type of an argument, or of a host-created buffer whose layout has none.
  ORV_Settings_DataType = ORV_DataType_Mask,
  // What the host keeps of a buffer's creation settings.
  ORV_Settings_BufferKept = ORV_Settings_CopyIn | ORV_Settings_Placed | ORV_Settings_OwnMemory,
};

// Value kind of a property (and of a JSON value in a property tree).
enum orv_property_type : int32_t {
  ORV_PT_Int = 0,     // "int": signed 64-bit integer
  ORV_PT_Flt = 1,     // "flt": double
  ORV_PT_Str = 2,     // "str": zero-terminated string
  ORV_PT_IntVec = 3,  // "int_vec": array of signed 64-bit integers
  ORV_PT_FltVec = 4,  // "flt_vec": no property has this kind
  ORV_PT_StrVec = 5,  // "str_vec"
  ORV_PT_ObjVec = 6,  // "obj_vec"
  ORV_PT_Null = 7,    // "null": no property has this kind
};

// Kind of each property, indexed by property id. File-local: every library
// that includes this header holds its own identical copy.
#define ORV_X_PROPERTY_KIND(value, name, kind) kind,
static constexpr int32_t orv_property_type_map[ORV_PROPERTY_CNT] = {ORV_PROPERTY_LIST(ORV_X_PROPERTY_KIND)};
#undef ORV_X_PROPERTY_KIND

// Element size in bits, indexed by element type minus 1 (types 1 to 19).
#define ORV_X_SIZE_ENTRY(value, name, bits, python) bits,
#define ORV_X_SKIP(...)
static constexpr int32_t orv_data_type_size_bits[19] = {ORV_DATA_TYPE_LIST(ORV_X_SIZE_ENTRY, ORV_X_SKIP)};
#undef ORV_X_SIZE_ENTRY
#undef ORV_X_SKIP

// ---------------------------------------------------------------------------
// Records passed by value
// ---------------------------------------------------------------------------

#define ORV_MAX_RANK 8

// A buffer's element type and shape. Strides count elements, first dimension
// fastest; entries from `rank` on are 0. Plugins size buffers from
// data_type, rank and dims alone.
typedef struct orv_buffer_layout {
  uint32_t data_type;  // type in bits 0-4, flags in bits 5-6
  uint32_t rank;       // 0 to ORV_MAX_RANK
  uint64_t dims[ORV_MAX_RANK];
  uint64_t strides[ORV_MAX_RANK];
} orv_buffer_layout;

// Grid extents count blocks, block extents count threads.
typedef struct orv_dim3 {
  uint32_t x;
  uint32_t y;
  uint32_t z;
} orv_dim3;

static_assert(sizeof(orv_buffer_layout) == 136, "orv_buffer_layout is 136 bytes");
static_assert(offsetof(orv_buffer_layout, data_type) == 0, "layout field order");
static_assert(offsetof(orv_buffer_layout, rank) == 4, "layout field order");
static_assert(offsetof(orv_buffer_layout, dims) == 8, "layout field order");
static_assert(offsetof(orv_buffer_layout, strides) == 72, "layout field order");
static_assert(sizeof(orv_dim3) == 12, "orv_dim3 is 12 bytes");
static_assert(offsetof(orv_dim3, y) == 4 && offsetof(orv_dim3, z) == 8, "dim3 field order");

// ---------------------------------------------------------------------------
// The plugin functions. A plugin exports any subset of them under these plain
// names. Pointers passed in (library image, path, kernel name, property
// buffers) are valid only for the length of the call, except the scalar
// value of orvSetCommandScalar, which the host keeps alive while the command
// lives; the plugin may keep that pointer and read it at every run.
// ---------------------------------------------------------------------------

extern "C" {

#define ORV_X_DECLARE(number, name, params) ORVANE_EXPORT int name params;
ORV_FUNCTION_LIST(ORV_X_DECLARE)
#undef ORV_X_DECLARE

// Exported by the CPU plugin; has no function number and the host never binds it.
ORVANE_EXPORT int orvReleaseKernel(int kernel);

}  // extern "C"

// Per-function pointer type and exported symbol name, for binding by number.
template <int N>
struct orv_function_traits;

#define ORV_X_TRAITS(number, fn, params)     \
  template <>                                \
  struct orv_function_traits<number> {       \
    using type = int(*) params;              \
    static constexpr const char* name = #fn; \
  };
ORV_FUNCTION_LIST(ORV_X_TRAITS)
#undef ORV_X_TRAITS

#define ORV_X_COUNT(...) +1
static_assert(0 ORV_FUNCTION_LIST(ORV_X_COUNT) == ORV_FUNCTION_CNT, "32 plugin functions");
static_assert(0 ORV_PROPERTY_LIST(ORV_X_COUNT) == ORV_PROPERTY_CNT, "45 properties");
static_assert(0 ORV_STATUS_LIST(ORV_X_COUNT) == 68, "68 status values");
static_assert(0 ORV_DATA_TYPE_LIST(ORV_X_COUNT, ORV_X_COUNT) == 26, "26 data-type values");
#undef ORV_X_COUNT
