#pragma once
// Test-side control of the scripted fake plugin: what it answers and what it
// was asked. The plugin keeps one script and one call record per process; a
// test opens the plugin file itself (the loader hands back the instance the
// host opened) and drives it through these functions.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
// Forgets every answer and every recorded call.
typedef void (*orv_script_reset_fn)(void);
// Result of a non-property function: queued results are used first, then the
// fixed one (0 unless set).
typedef void (*orv_script_set_result_fn)(int function, int result);
typedef void (*orv_script_push_result_fn)(int function, int result);
// Answer of property function `function` for (`object`, `property`); object
// -1 answers for every object without an answer of its own. A negative
// `status` is returned as is. Otherwise `bytes` are written (-50 when they do
// not fit the offered capacity) and `reported_size` is stored as the size.
// Unanswered properties give -64.
typedef void (*orv_script_set_property_fn)(int function, int object, int property, int status, const void* bytes,
                                           size_t bytes_size, size_t reported_size);
typedef size_t (*orv_script_call_count_fn)(void);
typedef int (*orv_script_call_function_fn)(size_t index);
// One recorded call as text: "name(arg, ...)". Pointers print as
// ScriptedPlugin::pointerText does, strings quoted, layouts as
// {type,rank,[8 dims],[8 strides]}, dim3 as {x,y,z}, property value buffers
// as "buf", size pointers as "*capacity".
typedef const char* (*orv_script_call_text_fn)(size_t index);
// The first pointer argument (host memory, pattern, image, value) of the
// last call of `function`, or null.
typedef void* (*orv_script_last_pointer_fn)(int function);
}

class ScriptedPlugin {
 public:
  explicit ScriptedPlugin(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot open scripted plugin " + path);
    reset_ = bind<orv_script_reset_fn>("orvScriptReset");
    setResult_ = bind<orv_script_set_result_fn>("orvScriptSetResult");
    pushResult_ = bind<orv_script_push_result_fn>("orvScriptPushResult");
    setProperty_ = bind<orv_script_set_property_fn>("orvScriptSetProperty");
    callCount_ = bind<orv_script_call_count_fn>("orvScriptCallCount");
    callFunction_ = bind<orv_script_call_function_fn>("orvScriptCallFunction");
    callText_ = bind<orv_script_call_text_fn>("orvScriptCallText");
    lastPointer_ = bind<orv_script_last_pointer_fn>("orvScriptLastPointer");
  }
  ~ScriptedPlugin() { dlclose(handle_); }
  ScriptedPlugin(const ScriptedPlugin&) = delete;
  ScriptedPlugin& operator=(const ScriptedPlugin&) = delete;

  void reset() { reset_(); }
  void setResult(int function, int result) { setResult_(function, result); }
  void pushResult(int function, int result) { pushResult_(function, result); }

  void setBytes(int function, int property, const void* bytes, size_t size, size_t reported, int object = -1) {
    setProperty_(function, object, property, 0, bytes, size, reported);
  }
  void setInt(int function, int property, int64_t value, int object = -1) {
    setBytes(function, property, &value, sizeof(value), sizeof(value), object);
  }
  void setDouble(int function, int property, double value, int object = -1) {
    setBytes(function, property, &value, sizeof(value), sizeof(value), object);
  }
  void setString(int function, int property, const std::string& value, int object = -1) {
    setBytes(function, property, value.c_str(), value.size() + 1, value.size() + 1, object);
  }
  void setInts(int function, int property, const std::vector<int64_t>& values, int object = -1) {
    const size_t size = values.size() * sizeof(int64_t);
    setBytes(function, property, values.data(), size, size, object);
  }
  void setStatus(int function, int property, int status, int object = -1) {
    setProperty_(function, object, property, status, nullptr, 0, 0);
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> texts;
    for (size_t i = 0; i < callCount_(); ++i) texts.emplace_back(callText_(i));
    return texts;
  }
  std::vector<int> functions() const {
    std::vector<int> numbers;
    for (size_t i = 0; i < callCount_(); ++i) numbers.push_back(callFunction_(i));
    return numbers;
  }
  void* lastPointer(int function) const { return lastPointer_(function); }

  static std::string pointerText(const void* pointer) {
    if (pointer == nullptr) return "null";
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
  }

 private:
  template <class F>
  F bind(const char* name) {
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("scripted plugin lacks ") + name);
    return reinterpret_cast<F>(symbol);
  }

  void* handle_ = nullptr;
  orv_script_reset_fn reset_ = nullptr;
  orv_script_set_result_fn setResult_ = nullptr;
  orv_script_push_result_fn pushResult_ = nullptr;
  orv_script_set_property_fn setProperty_ = nullptr;
  orv_script_call_count_fn callCount_ = nullptr;
  orv_script_call_function_fn callFunction_ = nullptr;
  orv_script_call_text_fn callText_ = nullptr;
  orv_script_last_pointer_fn lastPointer_ = nullptr;
};
