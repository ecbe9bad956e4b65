#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "orvane/buffer.h"
#include "orvane/info.h"
#include "orvane/layout.h"
#include "orvane/object.h"
#include "orvane/runtime.h"
#include "orvane/system.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT SystemImpl : public Impl {
 public:
  // Discovers the runtimes; the argument has no effect.
  explicit SystemImpl(int);

  // Clears the name map, then drops the runtimes, catalogs and host buffers,
  // each list last first.
  void releaseChildren() override;
  // Counts a released host buffer; runtimes keep no count.
  void childReleased(const Impl* child) override;

  Runtime getRuntime(const std::string& name) const;
  Runtime getRuntime(int index) const;
  Info loadCatalog(const std::string& path);
  Buffer createBuffer(const Layout& layout, const void* host, unsigned settings);

  const std::shared_ptr<Objects<Runtime>::List>& getRuntimeList() const { return runtimes_; }
  const std::shared_ptr<Objects<Info>::List>& getCatalogList() const { return catalogs_->shared(); }
  const std::shared_ptr<Objects<Buffer>::List>& getBufferList() const { return buffers_.shared(); }

 private:
  void discover();

  std::shared_ptr<Objects<Runtime>::List> runtimes_;
  std::unordered_map<std::string, Runtime> names_;
  // Shared with the catalogs, whose release is counted here.
  std::shared_ptr<ChildList<Info>> catalogs_;
  ChildList<Buffer> buffers_;
  // A host buffer's id: its place in creation order, never given twice.
  int nextBufferPlace_ = 0;
};

}  // namespace detail
}  // namespace orvane
