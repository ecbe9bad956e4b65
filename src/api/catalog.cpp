#include "catalog.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "info_impl.h"
#include "orvane/log.h"

namespace orvane {

namespace {
// The search runs for a device and logs as one.
constexpr const char* kModule = "device";
}  // namespace

namespace detail {

LibraryInfo findCatalogLibrary(const Info& catalog, const std::string& name, const std::string& architecture) {
  LibraryInfo found;
  const std::shared_ptr<InfoImpl>& document = catalog.getImpl();
  if (!document) return found;
  // Outside the guard: a catalog that is not a catalog is the caller's error.
  for (const auto& element : document->nodeAt({"Libraries"})) {
    try {
      if (element.at("Name").template get<std::string>() != name) continue;
      for (const auto& entry : element.at("Architectures")) {
        if (entry.at("Name").template get<std::string>() != architecture) continue;
        const std::string text = entry.at("BinaryData").template get<std::string>();
        const auto& size = entry.at("FileSize");
        if (!size.is_number()) throw std::invalid_argument("FileSize is not a number");
        // A number beyond the signed 64-bit range, float or unsigned, has no
        // size to keep (read as int64_t an unsigned one would wrap).
        if (size.is_number_float() && !(std::fabs(size.template get<double>()) < 9.2233720368547758e18))
          throw std::out_of_range("FileSize is out of range");
        if (size.is_number_unsigned() && size.template get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
          throw std::out_of_range("FileSize is out of range");
        // The image ends at the first zero character; nothing is decoded.
        found.image.assign(text.c_str(), std::strlen(text.c_str()));
        found.architecture = entry.at("Name").template get<std::string>();
        found.fileSize = size.template get<int64_t>();
        Info::Node node{element};
        found.info = Info(node);
        break;
      }
    } catch (const std::exception&) {
      ORV_API_ERROR(kModule, "binary not found");
    }
  }
  return found;
}

}  // namespace detail
}  // namespace orvane
