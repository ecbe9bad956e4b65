#pragma once

#include <optional>
#include <string>

#include "orvane/info.h"
#include "orvane/kernel.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

// A kernel is never released in the plugin: it goes with its library.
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

}  // namespace detail
}  // namespace orvane
