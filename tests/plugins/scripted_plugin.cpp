// A fake runtime plugin exporting all 32 functions. It answers what the test
// scripted (scripted_control.h) and records every call with its arguments.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "orvane/export.h"
#include "orvane/plugin_api.h"

namespace {

// A status below 0 is returned as it is; otherwise the bytes are handed out. reported is kept
// apart from bytes.size(), so a test can script a size that disagrees with the data.
struct Answer {
  int status = 0;
  std::vector<unsigned char> bytes;
  size_t reported = 0;
};

// text is built during the call, so it outlives the arguments; pointer is the caller's own
// address, usable only while that memory lives.
struct Call {
  int function;
  std::string text;
  void* pointer;
};

struct Script {
  int fixed[ORV_FUNCTION_CNT] = {};
  std::deque<int> queued[ORV_FUNCTION_CNT];
  std::map<std::tuple<int, int, int>, Answer> answers;  // (function, object, property)
  std::vector<Call> calls;
};

Script& script() {
  static Script instance;
  return instance;
}

const char* functionName(int function) {
  // The list's number is dropped here, so a name's place in ORV_FUNCTION_LIST has to match its RF_
  // value.
  static const char* const kNames[] = {
#define ORV_X_NAME(number, name, params) #name,
      ORV_FUNCTION_LIST(ORV_X_NAME)
#undef ORV_X_NAME
  };
  return kNames[function];
}

std::string render(int value) { return std::to_string(value); }
std::string render(unsigned value) { return std::to_string(value); }
std::string render(size_t value) { return std::to_string(value); }
std::string render(const void* pointer) {
  if (pointer == nullptr) return "null";
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}
// The quotes tell a null pointer, written null, from a string with that text.
std::string render(const char* text) { return text == nullptr ? "null" : "\"" + std::string(text) + "\""; }
std::string render(const orv_buffer_layout& layout) {
  std::string text = "{" + std::to_string(layout.data_type) + "," + std::to_string(layout.rank) + ",[";
  // Goes over all ORV_MAX_RANK entries, not just the first rank, so values left in unused
  // dimensions show up too.
  for (int i = 0; i < ORV_MAX_RANK; ++i) text += (i ? "," : "") + std::to_string(layout.dims[i]);
  text += "],[";
  for (int i = 0; i < ORV_MAX_RANK; ++i) text += (i ? "," : "") + std::to_string(layout.strides[i]);
  return text + "]}";
}
std::string render(const orv_dim3& dim) {
  return "{" + std::to_string(dim.x) + "," + std::to_string(dim.y) + "," + std::to_string(dim.z) + "}";
}

// Ends the recursion below. It and the render overloads must be declared before the template, or
// its calls do not find them.
void renderAll(std::string&) {}
template <class First, class... Rest>
void renderAll(std::string& text, const First& first, const Rest&... rest) {
  // Rendered values end in a digit, a quote, a brace or the word null, so only the opening text
  // ends in '(' and the first argument gets no comma. Signalling event 4 with 7 grows from
  // orvSignalEvent( to orvSignalEvent(4 and then orvSignalEvent(4, 7 before record closes it.
  if (text.back() != '(') text += ", ";
  text += render(first);
  renderAll(text, rest...);
}

// The plugin functions call this before result, so a call scripted to fail is recorded too.
// pointer is kept raw for orvScriptLastPointer; functions with none to keep pass nullptr.
template <class... Args>
void record(int function, void* pointer, const Args&... args) {
  std::string text = std::string(functionName(function)) + "(";
  renderAll(text, args...);
  script().calls.push_back({function, text + ")", pointer});
}

// Queued values go first, in push order, then the fixed one, which is 0 unless scripted: with 5
// and 6 pushed, the calls return 5, 6, 0, 0.
int result(int function) {
  std::deque<int>& queue = script().queued[function];
  if (queue.empty()) return script().fixed[function];
  const int value = queue.front();
  queue.pop_front();
  return value;
}

// The property protocol of the interface, over the scripted answer.
int answerProperty(int function, int object, int property, void* value, size_t* size) {
  // The text shows the capacity as it came in, before *size is overwritten: device 0, property 3
  // and an 8-byte buffer give orvGetDeviceProperty(0, 3, buf, *8).
  std::string text = std::string(functionName(function)) + "(";
  if (function != RF_orvGetRuntimeProperty) text += std::to_string(object) + ", ";
  text += std::to_string(property) + ", " + (value ? "buf" : "null") + ", " +
          (size ? "*" + std::to_string(*size) : std::string("null")) + ")";
  script().calls.push_back({function, text, value});

  auto& answers = script().answers;
  auto found = answers.find({function, object, property});
  // Object -1 is the fallback for objects without an entry of their own, so an exact entry wins.
  if (found == answers.end()) found = answers.find({function, -1, property});
  if (found == answers.end()) return ORV_InvalidProperty;
  const Answer& answer = found->second;
  // A negative status returns before value or *size is touched; a status of zero or above is not
  // passed on.
  if (answer.status < 0) return answer.status;
  if (value == nullptr) {
    if (size != nullptr) *size = answer.reported;
    return ORV_Success;
  }
  if (size == nullptr) return ORV_InvalidArgSize;
  // Capacity is checked against the scripted bytes, but *size receives reported: with 4 bytes
  // scripted and 9 reported, a 4-byte buffer is accepted and *size becomes 9.
  if (*size < answer.bytes.size()) return ORV_InvalidArgValue;
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!answer.bytes.empty()) std::memcpy(value, answer.bytes.data(), answer.bytes.size());
  *size = answer.reported;
  return ORV_Success;
}

}  // namespace

extern "C" {

// Drops results, queues, answers and recorded calls together, so nothing carries over into the
// next test.
ORVANE_EXPORT void orvScriptReset(void) { script() = Script(); }
ORVANE_EXPORT void orvScriptSetResult(int function, int value) { script().fixed[function] = value; }
ORVANE_EXPORT void orvScriptPushResult(int function, int value) { script().queued[function].push_back(value); }
ORVANE_EXPORT void orvScriptSetProperty(int function, int object, int property, int status, const void* bytes,
                                        size_t bytes_size, size_t reported_size) {
  Answer answer;
  answer.status = status;
  const auto* first = static_cast<const unsigned char*>(bytes);
  // The bytes are copied, so the caller's memory may go away afterwards; null leaves the answer
  // empty whatever bytes_size says.
  if (first != nullptr) answer.bytes.assign(first, first + bytes_size);
  answer.reported = reported_size;
  script().answers[{function, object, property}] = std::move(answer);
}
ORVANE_EXPORT size_t orvScriptCallCount(void) { return script().calls.size(); }
// index counts from 0 in call order and must be below orvScriptCallCount().
ORVANE_EXPORT int orvScriptCallFunction(size_t index) { return script().calls.at(index).function; }
// The pointer leads into the recorded call. The next plugin call may move that record and a reset
// destroys it, so copy the text first.
ORVANE_EXPORT const char* orvScriptCallText(size_t index) { return script().calls.at(index).text.c_str(); }
// Searches from the newest call back. Null means either that the function was not called or that
// its last call recorded a null pointer.
ORVANE_EXPORT void* orvScriptLastPointer(int function) {
  const auto& calls = script().calls;
  for (auto call = calls.rbegin(); call != calls.rend(); ++call)
    if (call->function == function) return call->pointer;
  return nullptr;
}

int orvGetRuntimeProperty(int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetRuntimeProperty, -1, property, value, size);
}
int orvGetDeviceProperty(int device, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetDeviceProperty, device, property, value, size);
}
int orvCreateBuffer(int device, orv_buffer_layout layout, void* host_data, unsigned settings) {
  record(RF_orvCreateBuffer, host_data, device, layout, static_cast<const void*>(host_data), settings);
  return result(RF_orvCreateBuffer);
}
int orvGetBufferProperty(int buffer, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetBufferProperty, buffer, property, value, size);
}
int orvCopyBuffer(int buffer, void* host_memory, unsigned settings) {
  record(RF_orvCopyBuffer, host_memory, buffer, static_cast<const void*>(host_memory), settings);
  return result(RF_orvCopyBuffer);
}
int orvFillBuffer(int buffer, void* pattern, unsigned pattern_size) {
  record(RF_orvFillBuffer, pattern, buffer, static_cast<const void*>(pattern), pattern_size);
  return result(RF_orvFillBuffer);
}
int orvReleaseBuffer(int buffer) {
  record(RF_orvReleaseBuffer, nullptr, buffer);
  return result(RF_orvReleaseBuffer);
}
int orvCreateLibrary(int device, void* image, size_t image_size, unsigned settings) {
  record(RF_orvCreateLibrary, image, device, static_cast<const void*>(image), image_size, settings);
  return result(RF_orvCreateLibrary);
}
int orvCreateLibraryFromFile(int device, const char* path, unsigned settings) {
  record(RF_orvCreateLibraryFromFile, nullptr, device, path, settings);
  return result(RF_orvCreateLibraryFromFile);
}
int orvGetLibraryProperty(int library, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetLibraryProperty, library, property, value, size);
}
int orvReleaseLibrary(int library) {
  record(RF_orvReleaseLibrary, nullptr, library);
  return result(RF_orvReleaseLibrary);
}
int orvGetKernel(int library, const char* name) {
  record(RF_orvGetKernel, nullptr, library, name);
  return result(RF_orvGetKernel);
}
int orvGetKernelProperty(int kernel, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetKernelProperty, kernel, property, value, size);
}
int orvCreateEvent(int device, _orv_event_type event_type, unsigned settings) {
  // The cast picks the int overload of render, so the event type shows as its number.
  record(RF_orvCreateEvent, nullptr, device, static_cast<int>(event_type), settings);
  return result(RF_orvCreateEvent);
}
int orvGetEventProperty(int event, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetEventProperty, event, property, value, size);
}
int orvSignalEvent(int event, int value) {
  record(RF_orvSignalEvent, nullptr, event, value);
  return result(RF_orvSignalEvent);
}
int orvWaitEvent(int event, int value) {
  record(RF_orvWaitEvent, nullptr, event, value);
  return result(RF_orvWaitEvent);
}
int orvReleaseEvent(int event) {
  record(RF_orvReleaseEvent, nullptr, event);
  return result(RF_orvReleaseEvent);
}
int orvCreateStream(int device, int flags) {
  record(RF_orvCreateStream, nullptr, device, flags);
  return result(RF_orvCreateStream);
}
int orvGetStreamProperty(int stream, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetStreamProperty, stream, property, value, size);
}
int orvReleaseStream(int stream) {
  record(RF_orvReleaseStream, nullptr, stream);
  return result(RF_orvReleaseStream);
}
int orvCreateSchedule(int device, unsigned settings) {
  record(RF_orvCreateSchedule, nullptr, device, settings);
  return result(RF_orvCreateSchedule);
}
int orvGetScheduleProperty(int schedule, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetScheduleProperty, schedule, property, value, size);
}
int orvRunSchedule(int schedule, int stream, unsigned settings) {
  record(RF_orvRunSchedule, nullptr, schedule, stream, settings);
  return result(RF_orvRunSchedule);
}
int orvReleaseSchedule(int schedule) {
  record(RF_orvReleaseSchedule, nullptr, schedule);
  return result(RF_orvReleaseSchedule);
}
int orvCreateCommand(int schedule, int kernel, unsigned settings) {
  record(RF_orvCreateCommand, nullptr, schedule, kernel, settings);
  return result(RF_orvCreateCommand);
}
int orvCreateSignalCommand(int schedule, int event, int value, unsigned settings) {
  record(RF_orvCreateSignalCommand, nullptr, schedule, event, value, settings);
  return result(RF_orvCreateSignalCommand);
}
int orvCreateWaitCommand(int schedule, int event, int value, unsigned settings) {
  record(RF_orvCreateWaitCommand, nullptr, schedule, event, value, settings);
  return result(RF_orvCreateWaitCommand);
}
int orvGetCommandProperty(int command, int property, void* value, size_t* size) {
  return answerProperty(RF_orvGetCommandProperty, command, property, value, size);
}
int orvSetCommandArgument(int command, unsigned index, int buffer, const char* name, unsigned settings) {
  record(RF_orvSetCommandArgument, nullptr, command, index, buffer, name, settings);
  return result(RF_orvSetCommandArgument);
}
int orvSetCommandScalar(int command, unsigned index, void* value, const char* name, unsigned settings) {
  // Only the address is in the text; a test that wants the scalar itself reads it through
  // orvScriptLastPointer while the caller's memory still holds it.
  record(RF_orvSetCommandScalar, value, command, index, static_cast<const void*>(value), name, settings);
  return result(RF_orvSetCommandScalar);
}
int orvFinalizeCommand(int command, orv_dim3 grid, orv_dim3 block, unsigned shared_memory) {
  // Both sizes are written out in full, so a grid of x 8, y 1, z 1 shows as {8,1,1}.
  record(RF_orvFinalizeCommand, nullptr, command, grid, block, shared_memory);
  return result(RF_orvFinalizeCommand);
}

}  // extern "C"
