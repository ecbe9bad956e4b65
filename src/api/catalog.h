#pragma once
// The search of a device catalog for one library's image.

#include <cstdint>
#include <string>

#include "orvane/export.h"
#include "orvane/info.h"

namespace orvane {
namespace detail {

// The catalog entry for one library name and one architecture.
struct LibraryInfo {
  std::string architecture;
  std::string image;
  int64_t fileSize = 0;
  Info info;
};

// Walks the catalog's "Libraries" for `name` built for `architecture`; the
// last matching element wins. A match has a non-empty architecture. Each
// element that fails to read is logged and skipped. A catalog without
// "Libraries", or whose document is not an object, throws the JSON error.
ORVANE_EXPORT LibraryInfo findCatalogLibrary(const Info& catalog, const std::string& name,
                                             const std::string& architecture);

}  // namespace detail
}  // namespace orvane
