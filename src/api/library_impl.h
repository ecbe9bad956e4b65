#pragma once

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

class ORVANE_EXPORT LibraryImpl : public Impl {
 public:
  using KernelList = Objects<Kernel>::List;

  explicit LibraryImpl(Impl base);
  LibraryImpl(Impl base, Info info);

  // Drops the kernel list, last first; the name cache stays.
  void releaseChildren() override;
  // A released kernel leaves the name cache.
  void childReleased(const Impl* child) override;
  // ORV_InvalidObject without a call when no runtime is above the library.
  // Once the plugin has released it, its kernels are released too.
  int releaseAPI() override;

  Kernel getKernel(const std::string& name, Info info);
  std::optional<Property> getProperty(int property) const;
  const std::shared_ptr<KernelList>& getKernelList() const { return kernels_.shared(); }
  const Info& getInfo() const { return info_; }

 private:
  void loadFunctions();

  ChildList<Kernel> kernels_;
  std::unordered_map<std::string, Kernel> cache_;
  Info info_;
};

}  // namespace detail
}  // namespace orvane
