#include "orvane/library.h"

#include <exception>

#include "info_impl.h"
#include "kernel_impl.h"
#include "library_impl.h"
#include "orvane/log.h"
#include "runtime_impl.h"

ORVANE_DEFINE_IMPL(LibraryImpl)

namespace orvane {

namespace {
constexpr const char* kModule = "library";
}  // namespace

namespace detail {

LibraryImpl::LibraryImpl(Impl base) : Impl(base) {}

// Delegates first, so that kernels_ exists before loadFunctions appends to it.
LibraryImpl::LibraryImpl(Impl base, Info info) : LibraryImpl(base) {
  info_ = std::move(info);
  loadFunctions();
}

void LibraryImpl::loadFunctions() {
  // Looked up whatever the library's id: a failed library's lookups fail in
  // the plugin and are logged there.
  const std::shared_ptr<InfoImpl>& info = info_.getImpl();
  if (!info) return;
  // The try surrounds the whole loop: if the second of three entries has no "Symbol", the first
  // kernel stays and the third is not looked up.
  try {
    for (const auto& element : info->nodeAt({"Functions"})) {
      const std::string symbol = element.at("Symbol").template get<std::string>();
      Info::Node node{element};
      (void)getKernel(symbol, Info(node));
    }
  } catch (const std::exception&) {
    ORV_API_ERROR(kModule, "LibraryImpl: ERROR loading functions");
  }
}

void LibraryImpl::releaseChildren() { kernels_.clear(); }

void LibraryImpl::childReleased(const Impl* child) {
  kernels_.countRelease();
  // The name is looked up afresh next time, as for a kernel released after
  // its library's children were dropped.
  const auto cached = cache_.find(static_cast<const KernelImpl*>(child)->getName());
  if (cached != cache_.end() && cached->second.getImpl().get() == child) cache_.erase(cached);
}

int LibraryImpl::releaseAPI() {
  const int status = runAPIFunction<RF_orvReleaseLibrary>(findRuntime(this), kModule, getId());
  // The plugin hands the kernels' ids out again: a kernel kept elsewhere
  // must not pass its old id on, where it could name another kernel.
  if (status == ORV_Success)
    for (auto& cached : cache_) cached.second.getImpl()->invalidate();
  return status;
}

Kernel LibraryImpl::getKernel(const std::string& name, Info info) {
  const auto cached = cache_.find(name);
  if (cached != cache_.end()) {
    if (cached->second) return cached->second;
    // Released since it was cached: look the name up again.
    cache_.erase(cached);
  }
  const int result = runAPIFunction<RF_orvGetKernel>(findRuntime(this), kModule, getId(), name.c_str());
  Kernel kernel(Impl(this, result, 0), name, std::move(info));
  if (result < 0) {
    ORV_API_ERROR(kModule, "getKernel: {} not found", name);
    return kernel;
  }
  kernels_.append(kernel);
  cache_.emplace(name, kernel);
  return kernel;
}

std::optional<Property> LibraryImpl::getProperty(int property) const {
  return getAPIProperty<RF_orvGetLibraryProperty>(findRuntime(this), kModule, property, getId());
}

}  // namespace detail

Library::Library(detail::Impl base) : Object(std::make_shared<detail::LibraryImpl>(base)) {}

Library::Library(detail::Impl base, Info info) : Object(std::make_shared<detail::LibraryImpl>(base, std::move(info))) {}

Kernel Library::getKernel(const std::string& name, Info info) {
  const std::shared_ptr<detail::LibraryImpl> impl = impl_;
  if (!impl) return Kernel();
  return impl->getKernel(name, std::move(info));
}

Objects<Kernel> Library::getKernels() const {
  const std::shared_ptr<detail::LibraryImpl> impl = impl_;
  if (!impl) return Objects<Kernel>();
  return Objects<Kernel>(impl->getKernelList());
}

Info Library::getInfo() const {
  const std::shared_ptr<detail::LibraryImpl> impl = impl_;
  return impl ? impl->getInfo() : Info();
}

std::optional<Property> Library::getProperty(int property) const {
  const std::shared_ptr<detail::LibraryImpl> impl = impl_;
  if (!impl) return std::nullopt;
  return impl->getProperty(property);
}

}  // namespace orvane
