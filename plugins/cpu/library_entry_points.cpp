// Kernel libraries, opened as dynamic libraries, and the kernels found in them.
#include "cpu_runtime.h"
#include "entry_point.h"

#include "checked_file.h"
#include "orvane/plugin_api.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>

using namespace orv::rt;

namespace {

const char* loaderError(const char* fallback) {
  const char* text = dlerror();
  return text ? text : fallback;
}

// Whether entry is the start of a function that the library opened as handle
// defines itself. dlsym also searches the library's dependencies (libc's
// abort) and finds data symbols; neither is a kernel.
bool isOwnFunction(void* handle, void* entry) {
  link_map* own = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return false;
  Dl_info info{};
  link_map* found = nullptr;
  if (dladdr1(entry, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0 || found != own) return false;
  void* symbolEntry = nullptr;
  if (dladdr1(entry, &info, &symbolEntry, RTLD_DL_SYMENT) == 0 || !symbolEntry || info.dli_saddr != entry) return false;
  unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(symbolEntry)->st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

}  // namespace

extern "C" {

ORVANE_EXPORT int orvCreateLibrary(int device, void*, size_t, unsigned) {
  return guarded(ORV_InvalidLibrary, [&] {
    // Loading a library from memory is not supported.
    return getRuntime().isDevice(device) ? int{ORV_InvalidLibrary} : int{ORV_InvalidDevice};
  });
}

ORVANE_EXPORT int orvCreateLibraryFromFile(int device, const char* path, unsigned) {
  return guarded(ORV_InvalidLibrary, [&] {
    CpuRuntime& runtime = getRuntime();
    if (!runtime.isDevice(device)) return int{ORV_InvalidDevice};
    // dlopen(nullptr) and dlopen("") would hand out the main program.
    if (!path || !*path) {
      CPU_ERROR("createLibraryFromFile {}", "no path given");
      return int{ORV_InvalidLibrary};
    }
    // What is no regular file would hang the loader, and an object cut
    // short kills the caller by SIGBUS. A name without a slash is looked up
    // in the loader's own folders, which only the loader can search.
    std::string refused;
    if (std::strchr(path, '/') && !orvane::detail::checkLoadableFile(path, refused)) {
      CPU_ERROR("createLibraryFromFile {}", refused);
      return int{ORV_InvalidLibrary};
    }
    void* handle = dlopen(path, RTLD_NOW);
    if (!handle) {
      CPU_ERROR("createLibraryFromFile {}", loaderError("unknown loader error"));
      return int{ORV_InvalidLibrary};
    }
    std::int32_t id = runtime.pool.acquire(Object(handle, false), ObjectKind::Library);
    if (id < 0) {
      dlclose(handle);
      return int{ORV_InvalidLibrary};
    }
    return int{id};
  });
}

ORVANE_EXPORT int orvGetLibraryProperty(int, int, void*, size_t*) { return ORV_InvalidProperty; }

ORVANE_EXPORT int orvReleaseLibrary(int library) {
  return guarded(ORV_InvalidLibrary, [&] {
    CpuRuntime& runtime = getRuntime();
    ObjectRef ref;
    void* handle = runtime.pool.lookup(library, ObjectKind::Library, &ref);
    if (!handle || !runtime.releaseObject(ref, ObjectKind::Library)) return int{ORV_InvalidLibrary};
    dlclose(handle);
    return int{ORV_Success};
  });
}

ORVANE_EXPORT int orvGetKernel(int library, const char* name) {
  return guarded(ORV_InvalidKernel, [&] {
    CPU_INFO("getKernel {} - {}", library, name ? name : "");
    CpuRuntime& runtime = getRuntime();
    ObjectRef libraryRef;
    void* handle = runtime.pool.lookup(library, ObjectKind::Library, &libraryRef);
    // As a launch does: a release from another thread waits for the lookup
    // rather than close the library under dlsym.
    ObjectPin pin(runtime.pool);
    if (!handle || !pin.pin(libraryRef, ObjectKind::Library)) return int{ORV_InvalidProgram};
    if (!name) {
      CPU_ERROR("getKernel {}", "no kernel name given");
      return int{ORV_InvalidKernel};
    }
    dlerror();
    void* entry = dlsym(handle, name);
    if (!entry) {
      CPU_ERROR("getKernel {}", loaderError("symbol has no address"));
      return int{ORV_InvalidKernel};
    }
    if (!isOwnFunction(handle, entry)) {
      CPU_ERROR("getKernel {}: not a function of this library", name);
      return int{ORV_InvalidKernel};
    }
    // The kernel remembers its library, so a launch can tell when the
    // library has been closed under it.
    std::int32_t id = runtime.pool.acquire(Object(entry, false), ObjectKind::Kernel, libraryRef);
    if (id >= 0) return int{id};
    // A release that began during the lookup takes no new kernels under it.
    return runtime.pool.isReleasing(libraryRef) ? int{ORV_InvalidProgram} : int{ORV_InvalidKernel};
  });
}

ORVANE_EXPORT int orvGetKernelProperty(int kernel, int, void*, size_t*) {
  return guarded(ORV_InvalidKernel, [&] {
    CpuRuntime& runtime = getRuntime();
    return runtime.pool.lookup(kernel, ObjectKind::Kernel) ? int{ORV_InvalidProperty} : int{ORV_InvalidKernel};
  });
}

ORVANE_EXPORT int orvReleaseKernel(int kernel) {
  return guarded(ORV_InvalidKernel, [&] {
    CpuRuntime& runtime = getRuntime();
    if (!runtime.pool.inRange(kernel)) return int{ORV_InvalidKernel};
    if (runtime.pool.releaseWithoutWaiting(kernel, ObjectKind::Kernel)) return int{ORV_Success};
    // Releasing an already released kernel changes nothing; an id of
    // another kind is not a kernel's to release.
    return runtime.pool.kindOf(kernel) == ObjectKind::None ? int{ORV_Success} : int{ORV_InvalidKernel};
  });
}

}  // extern "C"
