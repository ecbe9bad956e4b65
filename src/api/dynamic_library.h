#pragma once
// The host's only use of the dynamic loader.

#include <string>

namespace orvane {
namespace detail {

// Opens `path` with all symbols bound at once and made global. Null on
// failure, with the loader's message in `out_error` (empty when it gave none).
// A path that is no regular file, or an ELF object cut short, is refused
// before the loader sees it (the loader would wait on a FIFO for ever and
// die by SIGBUS on the missing pages), with the reason in `out_error`.
// A message left over from an earlier loader call is cleared first, so it can
// never be taken for this open's failure.
void* openDynamicLibrary(const std::string& path, std::string& out_error);

// The address of `name`, or null with the loader's message in `out_error`.
void* findDynamicSymbol(void* handle, const char* name, std::string& out_error);

// Closes a handle from openDynamicLibrary; the result is ignored.
void closeDynamicLibrary(void* handle);

}  // namespace detail
}  // namespace orvane
