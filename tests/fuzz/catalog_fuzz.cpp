// The catalog search and the kernel list of the library it finds. The
// input's first line is the device's architecture, the second the library
// name, the rest the catalog document. Malformed elements are skipped; only
// a catalog without "Libraries" throws, and only the JSON library's error. A
// match names the architecture asked for and an image without a zero byte.
// The library is built with no runtime above it, so each kernel lookup
// fails without a plugin call.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "catalog.h"
#include "orvane/info.h"
#include "orvane/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_fuzz::require;
  static orvane_fuzz::DocumentFile file;
  orvane_fuzz::Input input(data, size);
  const std::string architecture(input.line());
  const std::string name(input.line());
  const orvane::Info catalog(file.write(input.rest()));

  orvane::detail::LibraryInfo found;
  try {
    found = orvane::detail::findCatalogLibrary(catalog, name, architecture);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  require(found.architecture.empty() || found.architecture == architecture);
  require(found.image.find('\0') == std::string::npos);
  if (!found.info) return 0;
  const orvane::Library library(orvane::detail::Impl(nullptr, 1, 0), found.info);
  require(library.getKernels().size() == 0);
  return 0;
}
