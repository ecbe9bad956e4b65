#include "orvane/system.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include "buffer_impl.h"
#include "info_impl.h"
#include "orvane/log.h"
#include "orvane/names.h"
#include "orvane/utility.h"
#include "system_impl.h"

ORVANE_DEFINE_IMPL(SystemImpl)

namespace orvane {

namespace detail {

SystemImpl::SystemImpl(int)
    : Impl(nullptr, -1, 0),
      runtimes_(std::make_shared<Objects<Runtime>::List>()),
      catalogs_(std::make_shared<ChildList<Info>>()) {
  names_.max_load_factor(1.0f);
  discover();
}

// Nothing thrown while a plugin is bound (out of memory, mostly) leaves the
// System's construction: that file is skipped, or the walk ends there, and
// the runtimes found so far stay.
void SystemImpl::discover() {
  const auto report = [](const char* message, const std::string& what) noexcept {
    try {
      ORV_API_ERROR("runtime", "{}: {}", message, what);
    } catch (...) {
      // Out of memory for the line as well.
    }
  };
  try {
    iterateEnvPaths("ORVANE_RUNTIME_PATH", "./runtime_libs", [&](const std::string& path, const std::string&) {
      try {
        Runtime runtime(Impl(this, static_cast<int>(runtimes_->size()), 0), path);
        runtimes_->push_back(runtime);
        // A later runtime with the same name takes the name over.
        names_[runtime.getProp<std::string>(RP_Name)] = runtime;
      } catch (const std::exception& error) {
        report("Failed to load plugin", path + " (" + error.what() + ")");
#ifdef __GLIBCXX__
      } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind on
#endif
      } catch (...) {
        // A plugin may throw anything; it costs that file only.
        report("Failed to load plugin", path + " (an exception that is not a std::exception)");
      }
    });
  } catch (const std::exception& error) {
    report("Runtime discovery stopped", error.what());
  }
}

void SystemImpl::releaseChildren() {
  names_.clear();
  dropLastFirst(*runtimes_);
  catalogs_->clear();
  buffers_.clear();
}

void SystemImpl::childReleased(const Impl*) { buffers_.countRelease(); }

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
  catalogs_->append(catalog);
  return catalog;
}

Buffer SystemImpl::createBuffer(const Layout& layout, const void* host, unsigned settings) {
  const Layout adjusted = layoutForCreation(layout, settings);
  unsigned long long bytes = 0;
  // Every creation takes the next place, a failed one too, as when released
  // buffers were never dropped from the list.
  const int place = nextBufferPlace_ < INT32_MAX ? nextBufferPlace_++ : static_cast<int>(ORV_OutOfResources);
  const int id = !layoutByteSize(adjusted, bytes) ? static_cast<int>(ORV_InvalidArgValue) : place;
  Buffer buffer(Impl(this, id, settings & ORV_Settings_BufferKept), adjusted, host);
  buffers_.append(buffer);
  return buffer;
}

void releaseInfo(InfoImpl* info) noexcept {
  if (info == nullptr || info->released) return;
  info->released = true;
  if (const std::shared_ptr<ChildList<Info>> list = info->catalogList.lock()) list->countRelease();
}

bool isReleasedInfo(const InfoImpl* info) noexcept { return info == nullptr || info->released; }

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

// No exception leaves: a System that cannot be built (out of memory) gives an
// empty handle, and a later call tries again.
System getSystem() {
  try {
    static System system(0);
    return system;
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
#endif
  } catch (...) {
    return System();
  }
}

}  // namespace orvane
