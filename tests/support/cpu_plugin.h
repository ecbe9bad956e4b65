#pragma once
// Opens libcpurt the way the host does: dlopen and dlsym only.

#include "orvane/plugin_api.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "resident_memory.h"

namespace orv_test {

using orvane_test::residentBytes;

struct CpuPlugin {
  void* handle = nullptr;
#define ORV_X_POINTER(number, fn, params) decltype(&::fn) fn = nullptr;
  ORV_FUNCTION_LIST(ORV_X_POINTER)
#undef ORV_X_POINTER
  decltype(&::orvReleaseKernel) orvReleaseKernel = nullptr;

  // The plugin stays open for the life of the process, as in the host.
  static CpuPlugin& get() {
    static CpuPlugin plugin(CPURT_PATH);
    return plugin;
  }

  explicit CpuPlugin(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) return;
#define ORV_X_BIND(number, fn, params) fn = reinterpret_cast<decltype(fn)>(dlsym(handle, #fn));
    ORV_FUNCTION_LIST(ORV_X_BIND)
#undef ORV_X_BIND
    orvReleaseKernel = reinterpret_cast<decltype(orvReleaseKernel)>(dlsym(handle, "orvReleaseKernel"));
  }

  // Buffer over host memory with the given settings and a byte layout.
  int createBytes(void* host, std::uint64_t bytes, unsigned settings) {
    return orvCreateBuffer(0, byteLayout(bytes), host, settings);
  }

  static orv_buffer_layout byteLayout(std::uint64_t bytes) {
    orv_buffer_layout layout{};
    layout.data_type = ORV_DataType_U8;
    layout.rank = 1;
    layout.dims[0] = bytes;
    layout.strides[0] = 1;
    return layout;
  }

  std::string stringProperty(int (*getter)(int, void*, size_t*), int property) {
    char text[256] = {};
    size_t size = sizeof text;
    if (getter(property, text, &size) != 0) return "<error>";
    return text;
  }
};

inline std::string kernelLibrary(const char* name) { return std::string(KERNEL_DIR) + "/lib" + name + ".so"; }

}  // namespace orv_test
