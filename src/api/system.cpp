/*
 * Keeps the root object of the library and its three lists: runtimes found at construction,
 * catalogs loaded from a path, and buffers made on the host side. The public handle passes calls
 * on to SystemImpl, and a handle without one gives back empty objects. An object joins its list
 * when it is made; buffers leave through dropChild, catalogs through leaveCatalogList, and
 * releaseChildren empties everything.
 */
#include "orvane/system.h"

#include <utility>

#include "buffer_impl.h"
#include "info_impl.h"
#include "orvane/names.h"
#include "orvane/utility.h"
#include "system_impl.h"

ORVANE_DEFINE_IMPL(SystemImpl)

namespace orvane {

namespace detail {

SystemImpl::SystemImpl(int)
    : Impl(nullptr, -1, 0),
      runtimes_(std::make_shared<Objects<Runtime>::List>()),
      catalogs_(std::make_shared<Objects<Info>::List>()),
      buffers_(std::make_shared<Objects<Buffer>::List>()) {
  names_.max_load_factor(1.0f);
  // Must wait for the constructor body, since it appends to the list runtimes_ points to.
  discover();
}

void SystemImpl::discover() {
  iterateEnvPaths("ORVANE_RUNTIME_PATH", "./runtime_libs", [this](const std::string& path, const std::string&) {
    // The id is the list size before the append, so it equals the position: the first runtime gets
    // 0, the second 1. A runtime that lost its name to a later one is still found by this index.
    Runtime runtime(Impl(this, static_cast<int>(runtimes_->size()), 0), path);
    runtimes_->push_back(runtime);
    // A later runtime with the same name takes the name over.
    names_[runtime.getProp<std::string>(RP_Name)] = runtime;
  });
}

void SystemImpl::releaseChildren() {
  // The map holds Runtime objects of its own, which would outlast those in the list if they were
  // not cleared.
  names_.clear();
  dropLastFirst(*runtimes_);
  dropLastFirst(*catalogs_);
  dropLastFirst(*buffers_);
}

void SystemImpl::dropChild(const Impl* child, const void* releasing) { eraseChild(*buffers_, child, releasing); }

Runtime SystemImpl::getRuntime(const std::string& name) const {
  const auto found = names_.find(name);
  return found != names_.end() ? found->second : Runtime();
}

Runtime SystemImpl::getRuntime(int index) const {
  // A negative index becomes a huge one (-1 gives 4294967295), so the single comparison below also
  // turns it away.
  const size_t position = static_cast<uint32_t>(index);
  return position < runtimes_->size() ? (*runtimes_)[position] : Runtime();
}

Info SystemImpl::loadCatalog(const std::string& path) {
  Info catalog(path);
  catalog.getImpl()->catalogList = catalogs_;
  catalogs_->push_back(catalog);
  return catalog;
}

Buffer SystemImpl::createBuffer(const Layout& layout, const void* host, unsigned settings) {
  const Layout adjusted = layoutForCreation(layout, settings);
  unsigned long long bytes = 0;
  // When layoutByteSize fails, the buffer is still built and listed, but carries
  // ORV_InvalidArgValue as its id instead of a position.
  const int id =
      layoutByteSize(adjusted, bytes) ? static_cast<int>(buffers_->size()) : static_cast<int>(ORV_InvalidArgValue);
  Buffer buffer(Impl(this, id, settings & ORV_Settings_BufferKept), adjusted, host);
  buffers_->push_back(buffer);
  return buffer;
}

// Takes at most one entry out, searching from the back. An entry matches by its impl or by being
// the very handle under release. Once the list itself is gone, lock() yields null and nothing
// happens.
void leaveCatalogList(const InfoImpl* info, const void* releasing) noexcept {
  if (info == nullptr) return;
  if (const std::shared_ptr<std::vector<Info>> list = info->catalogList.lock()) {
    for (auto it = list->end(); it != list->begin();) {
      --it;
      const Object<InfoImpl>& element = *it;
      if (it->getImpl().get() == info || static_cast<const void*>(&element) == releasing) {
        list->erase(it);
        break;
      }
    }
  }
}

}  // namespace detail

System::System(int) : Object(std::make_shared<detail::SystemImpl>(0)) {}

Runtime System::getRuntime(const std::string& name) const { return impl_ ? impl_->getRuntime(name) : Runtime(); }

Runtime System::getRuntime(int index) const { return impl_ ? impl_->getRuntime(index) : Runtime(); }

Objects<Runtime> System::getRuntimes() const {
  return impl_ ? Objects<Runtime>(impl_->getRuntimeList()) : Objects<Runtime>();
}

Objects<Info> System::getCatalogs() const { return impl_ ? Objects<Info>(impl_->getCatalogList()) : Objects<Info>(); }

Objects<Buffer> System::getBuffers() const {
  return impl_ ? Objects<Buffer>(impl_->getBufferList()) : Objects<Buffer>();
}

Info System::loadCatalog(const std::string& path) { return impl_ ? impl_->loadCatalog(path) : Info(); }

Buffer System::createBuffer(const Layout& layout, const void* host, unsigned settings) {
  return impl_ ? impl_->createBuffer(layout, host, settings) : Buffer();
}

Buffer System::copyBuffer(Buffer buffer, Device device, unsigned settings) {
  if (!impl_) return Buffer();
  return device.copyBuffer(std::move(buffer), settings);
}

std::optional<Property> System::getProperty(int) const { return std::nullopt; }

// The first call builds the system and so reads ORVANE_RUNTIME_PATH; a later change to the
// variable has no effect here.
System getSystem() {
  static System system(0);
  return system;
}

}  // namespace orvane
