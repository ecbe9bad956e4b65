#include "dynamic_library.h"

#include <dlfcn.h>

namespace orvane {
namespace detail {

namespace {

std::string takeLoaderError() {
  const char* message = dlerror();
  return message != nullptr ? std::string(message) : std::string();
}

}  // namespace

void* openDynamicLibrary(const std::string& path, std::string& out_error) {
  (void)dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  out_error = handle == nullptr ? takeLoaderError() : std::string();
  return handle;
}

void* findDynamicSymbol(void* handle, const char* name, std::string& out_error) {
  (void)dlerror();
  void* symbol = dlsym(handle, name);
  out_error = takeLoaderError();
  return symbol;
}

void closeDynamicLibrary(void* handle) {
  if (handle != nullptr) (void)dlclose(handle);
}

}  // namespace detail
}  // namespace orvane
