#pragma once
// A set of compiled kernels that a plugin has loaded for a device.

#include <optional>
#include <string>

#include "orvane/export.h"
#include "orvane/info.h"
#include "orvane/kernel.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {

ORVANE_DECLARE_IMPL(LibraryImpl)

class ORVANE_EXPORT Library : public Object<detail::LibraryImpl> {
 public:
  Library() = default;
  // Only devices make libraries.
  explicit Library(detail::Impl base);
  // A library from a catalog: `info` is its catalog element; every kernel
  // listed under its "Functions" is looked up at once.
  Library(detail::Impl base, Info info);

  // The kernel exported under `name`. Found kernels are listed and cached:
  // a later call with the same name returns the cached handle (and ignores
  // `info`) without asking the plugin. A kernel that is not found is
  // neither listed nor cached and its handle is invalid. `name` is read only
  // during the call.
  Kernel getKernel(const std::string& name, Info info = Info());
  // Live view of the kernels found, in the order first found.
  Objects<Kernel> getKernels() const;
  // The catalog element; empty for a library made from memory or a file.
  Info getInfo() const;

  std::optional<Property> getProperty(int property) const override;
};

}  // namespace orvane
