#include "dynamic_library.h"

#include <dlfcn.h>

#include "checked_file.h"

namespace orvane {
namespace detail {

namespace {

std::string takeLoaderError() {
  const char* message = dlerror();
  return message != nullptr ? std::string(message) : std::string();
}

}  // namespace

void* openDynamicLibrary(const std::string& path, std::string& out_error) {
  // A name without a slash is looked up in the loader's own folders, which
  // only the loader can search.
  if (path.find('/') != std::string::npos && !checkLoadableFile(path, out_error)) return nullptr;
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
