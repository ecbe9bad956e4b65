#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "orvane/info.h"
#include "orvane/kernel.h"
#include "orvane/library.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT KernelImpl : public Impl {
 public:
  KernelImpl(Impl base, const std::string& name, Info info) : Impl(base), name_(name), info_(std::move(info)) {}

  std::optional<Property> getProperty(int property) const;
  const std::string& getName() const { return name_; }
  const Info& getInfo() const { return info_; }

 private:
  std::string name_;
  Info info_;
};

class ORVANE_EXPORT LibraryImpl : public Impl {
 public:
  using KernelList = Objects<Kernel>::List;

  explicit LibraryImpl(Impl base);
  LibraryImpl(Impl base, Info info);

  // Drops the kernel list, last first; the name cache stays.
  void releaseChildren() override;
  // -80 without a call when no runtime is above the library.
  int releaseAPI() override;

  Kernel getKernel(const std::string& name, Info info);
  std::optional<Property> getProperty(int property) const;
  const std::shared_ptr<KernelList>& getKernelList() const { return kernels_; }
  const Info& getInfo() const { return info_; }

 private:
  void loadFunctions();

  std::shared_ptr<KernelList> kernels_;
  std::unordered_map<std::string, Kernel> cache_;
  Info info_;
};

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
ORVANE_EXPORT LibraryInfo findCatalogLibrary(const Info& catalog, const std::string& name, const std::string& architecture);

}  // namespace detail
}  // namespace orvane
