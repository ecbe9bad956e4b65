// A runtime plugin for the Python tests that writes one line per call, with
// its arguments, to the file named by ORVANE_REC_LOG, so a test can compare
// what the bindings hand the host with what reaches a plugin. It answers as
// one device "acme" "gpu" "x1", keeps buffers in memory of its own, accepts
// in-memory libraries and kernels whose names start with "k". A wait on an
// event blocks until the event has been signalled with at least the awaited
// value, for at most five seconds (then -59).

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/plugin_api.h"

namespace {

// The plugin's state is never destroyed: a call still running on another
// thread when the process exits (a wait) keeps using it.
std::mutex& lock() {
  // The mutex is not recursive, and both record and nextId take it, so neither may be called while
  // it is held.
  static auto* m = new std::mutex();
  return *m;
}

void record(const char* format, ...) {
  // The path is read on each call, so a test can switch the log while the plugin is loaded; unset
  // or empty means no log.
  const char* path = std::getenv("ORVANE_REC_LOG");
  if (!path || !*path) return;
  std::lock_guard<std::mutex> guard(lock());
  // Appending and closing on each call puts the line in the file before record returns, so a test
  // can read it at once.
  FILE* file = std::fopen(path, "a");
  if (!file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}

// Every kind of object draws from this one counter, so two objects never share an id, and the
// first id is 1, not 0.
int nextId() {
  static int id = 0;
  std::lock_guard<std::mutex> guard(lock());
  return ++id;
}

struct Memory {
  std::vector<unsigned char> bytes;
};

std::map<int, Memory>& buffers() {
  static auto* b = new std::map<int, Memory>();
  return *b;
}

struct Events {
  std::mutex mutex;
  std::condition_variable signalled;
  std::map<int, int> values;
};

Events& events() {
  static auto* e = new Events();
  return *e;
}

// Multiplies the first rank dimensions by the type's bit width and divides by 8: dims 2 and 3 with
// type 1 (32 bits) give 6 * 32 / 8 = 24 bytes. Rank 0 leaves one element.
uint64_t sizeOf(const orv_buffer_layout& layout) {
  static const int bits[] = {0, 32, 16, 16, 8, 8, 4, 4, 32, 32, 16, 16, 8, 8, 4, 4, 64, 64, 64, 8};
  uint64_t elements = 1;
  for (uint32_t i = 0; i < layout.rank && i < 8; ++i) elements *= layout.dims[i];
  uint32_t type = layout.data_type & 31;
  // Types without a width (0, or 20 to 31) count as one byte per element.
  int b = type < 20 ? bits[type] : 0;
  return b ? elements * b / 8 : elements;
}

// A null value asks only for the size. Otherwise *size is the capacity going in and the byte count
// coming out; a buffer that is too small fails with *size unchanged.
int answer(const void* data, size_t bytes, void* value, size_t* size) {
  if (!value) {
    if (size) *size = bytes;
    return 0;
  }
  if (!size) return ORV_InvalidArgSize;
  if (*size < bytes) return ORV_InvalidArgValue;
  std::memcpy(value, data, bytes);
  *size = bytes;
  return 0;
}

// The terminator counts, so "rec" needs 4 bytes and a capacity of 3 is refused.
int answerString(const char* text, void* value, size_t* size) {
  return answer(text, std::strlen(text) + 1, value, size);
}

// Integers go out as 8 bytes, so a caller offering a 4-byte int gets ORV_InvalidArgValue.
int answerInt(int64_t number, void* value, size_t* size) { return answer(&number, sizeof number, value, size); }

}  // namespace

extern "C" {

int orvGetRuntimeProperty(int property, void* value, size_t* size) {
  switch (property) {
    case RP_Name:
      return answerString("rec", value, size);
    case RP_Size:
      return answerInt(1, value, size);
    default:
      return ORV_InvalidProperty;
  }
}

int orvGetDeviceProperty(int device, int property, void* value, size_t* size) {
  if (device != 0) return ORV_InvalidDevice;
  switch (property) {
    case RP_Vendor:
      return answerString("acme", value, size);
    case RP_Type:
      return answerString("gpu", value, size);
    case RP_Architecture:
      return answerString("x1", value, size);
    case RP_Keys: {
      // Lists the properties answered above, 24 bytes in all; a new case belongs here too.
      const int64_t keys[] = {RP_Vendor, RP_Type, RP_Architecture};
      return answer(keys, sizeof keys, value, size);
    }
    default:
      return ORV_InvalidProperty;
  }
}

int orvCreateBuffer(int device, orv_buffer_layout layout, void* host, unsigned settings) {
  int id = nextId();
  uint64_t bytes = sizeOf(layout);
  // The host pointer is logged as 0 or 1, because an address would differ from run to run.
  record("orvCreateBuffer %d type=%u rank=%u dim0=%llu host=%d settings=%u", device, layout.data_type, layout.rank,
         static_cast<unsigned long long>(layout.dims[0]), host != nullptr, settings);
  Memory memory;
  // resize fills with zeros, so a buffer made without host data reads back as zeros.
  memory.bytes.resize(bytes);
  if (host && bytes) std::memcpy(memory.bytes.data(), host, bytes);
  buffers()[id] = std::move(memory);
  return id;
}

int orvGetBufferProperty(int buffer, int property, void* value, size_t* size) {
  auto found = buffers().find(buffer);
  if (found == buffers().end()) return ORV_InvalidBuffer;
  // The address holds until the buffer is released: map entries do not move, and nothing resizes
  // the bytes after creation.
  if (property == RP_Value) return answerInt(reinterpret_cast<intptr_t>(found->second.bytes.data()), value, size);
  return ORV_InvalidProperty;
}

int orvCopyBuffer(int buffer, void* host, unsigned settings) {
  record("orvCopyBuffer %d settings=%u", buffer, settings);
  auto found = buffers().find(buffer);
  if (found == buffers().end()) return ORV_InvalidBuffer;
  auto& bytes = found->second.bytes;
  // Bit 0 of settings picks the direction: set copies host to buffer, clear copies buffer to host.
  // The whole buffer is copied, so host must cover its full size.
  if (settings & 1)
    std::memcpy(bytes.data(), host, bytes.size());
  else
    std::memcpy(host, bytes.data(), bytes.size());
  return 0;
}

int orvFillBuffer(int buffer, void*, unsigned patternSize) {
  record("orvFillBuffer %d %u", buffer, patternSize);
  return 0;
}

int orvReleaseBuffer(int buffer) {
  record("orvReleaseBuffer %d", buffer);
  return buffers().erase(buffer) ? 0 : ORV_InvalidBuffer;
}

int orvCreateLibrary(int device, void* image, size_t imageSize, unsigned settings) {
  // Built from pointer and length, so the image needs no terminator. In the log, %s stops at the
  // first zero byte while size still gives the full length.
  std::string text(static_cast<const char*>(image), imageSize);
  record("orvCreateLibrary %d image=%s size=%zu settings=%u", device, text.c_str(), imageSize, settings);
  return text == "bad" ? ORV_InvalidBinary : nextId();
}

int orvCreateLibraryFromFile(int device, const char* path, unsigned settings) {
  record("orvCreateLibraryFromFile %d %s settings=%u", device, path, settings);
  return ORV_InvalidLibrary;
}

int orvGetLibraryProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

int orvReleaseLibrary(int library) {
  // Library ids are not stored, so a double release shows only as two lines in the log.
  record("orvReleaseLibrary %d", library);
  return 0;
}

int orvGetKernel(int library, const char* name) {
  record("orvGetKernel %d %s", library, name);
  // Each successful lookup hands out a new id, even for a name asked for before; an empty name
  // fails.
  return name[0] == 'k' ? nextId() : ORV_InvalidKernel;
}

int orvGetKernelProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

int orvCreateEvent(int device, _orv_event_type eventType, unsigned settings) {
  record("orvCreateEvent %d type=%d settings=%u", device, static_cast<int>(eventType), settings);
  return nextId();
}

int orvGetEventProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

int orvSignalEvent(int event, int value) {
  record("orvSignalEvent %d %d", event, value);
  Events& e = events();
  {
    std::lock_guard<std::mutex> guard(e.mutex);
    // The value is overwritten, not raised: signalling 3 after 5 leaves 3.
    e.values[event] = value;
  }
  // Waiters for different events share this condition variable, so all of them must wake and check
  // their own value.
  e.signalled.notify_all();
  return 0;
}

int orvWaitEvent(int event, int value) {
  record("orvWaitEvent %d %d", event, value);
  Events& e = events();
  std::unique_lock<std::mutex> guard(e.mutex);
  // The predicate is checked before sleeping and after each wake-up, so a signal sent before the
  // wait still counts. An event never signalled reads as 0 through values[event], so awaiting 0
  // returns at once.
  bool reached = e.signalled.wait_for(guard, std::chrono::seconds(5), [&] { return e.values[event] >= value; });
  return reached ? 0 : ORV_InvalidOperation;
}

int orvReleaseEvent(int event) {
  record("orvReleaseEvent %d", event);
  return 0;
}

int orvCreateStream(int device, int flags) {
  record("orvCreateStream %d %d", device, flags);
  return nextId();
}

int orvGetStreamProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

int orvReleaseStream(int stream) {
  record("orvReleaseStream %d", stream);
  return 0;
}

int orvCreateSchedule(int device, unsigned settings) {
  record("orvCreateSchedule %d settings=%u", device, settings);
  return nextId();
}

int orvGetScheduleProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

int orvRunSchedule(int schedule, int stream, unsigned settings) {
  // Commands are not carried out, so a signal command in the schedule does not raise its event
  // here.
  record("orvRunSchedule %d stream=%d settings=%u", schedule, stream, settings);
  return 0;
}

int orvReleaseSchedule(int schedule) {
  record("orvReleaseSchedule %d", schedule);
  return 0;
}

int orvCreateCommand(int schedule, int kernel, unsigned settings) {
  record("orvCreateCommand %d kernel=%d settings=%u", schedule, kernel, settings);
  return nextId();
}

int orvCreateSignalCommand(int schedule, int event, int value, unsigned settings) {
  record("orvCreateSignalCommand %d event=%d value=%d settings=%u", schedule, event, value, settings);
  return nextId();
}

int orvCreateWaitCommand(int schedule, int event, int value, unsigned settings) {
  record("orvCreateWaitCommand %d event=%d value=%d settings=%u", schedule, event, value, settings);
  return nextId();
}

int orvGetCommandProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

int orvSetCommandArgument(int command, unsigned index, int buffer, const char* name, unsigned settings) {
  record("orvSetCommandArgument %d index=%u buffer=%d name=%s settings=%u", command, index, buffer, name, settings);
  return 0;
}

int orvSetCommandScalar(int command, unsigned index, void* value, const char* name, unsigned settings) {
  int32_t asInt;
  float asFloat;
  long long asLong;
  double asDouble;
  // The scalar's type is not decoded; the log shows the same bytes in several readings and the
  // test picks the one that fits. A float 1.0 appears as float=1 and as int=1065353216.
  std::memcpy(&asInt, value, 4);
  std::memcpy(&asFloat, value, 4);
  std::memcpy(&asLong, value, 8);
  std::memcpy(&asDouble, value, 8);
  record("orvSetCommandScalar %d index=%u int=%d float=%g byte=%u long=%lld double=%.17g name=%s settings=%u", command,
         index, asInt, static_cast<double>(asFloat), *static_cast<unsigned char*>(value), asLong, asDouble, name,
         settings);
  return 0;
}

int orvFinalizeCommand(int command, orv_dim3 grid, orv_dim3 block, unsigned sharedMemory) {
  record("orvFinalizeCommand %d grid=%u,%u,%u block=%u,%u,%u shared=%u", command, grid.x, grid.y, grid.z, block.x,
         block.y, block.z, sharedMemory);
  return 0;
}

}  // extern "C"
