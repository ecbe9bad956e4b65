#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/export.h"
#include "orvane/info.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

class ORVANE_EXPORT InfoImpl {
 public:
  using Path = std::vector<std::string_view>;

  explicit InfoImpl(const std::string& file);
  explicit InfoImpl(Info::Node& node);

  // Parses the file once; later calls return at once.
  void loadInfo();
  std::optional<Property> getProperty(const Path& segments);
  std::optional<Property> getProp(const Path& segments) const;
  Info::Node getNode(const Path& segments);
  // The node at the end of the whole path, by reference: it lives as long as
  // this object. Throws as getNode does.
  const nlohmann::json& nodeAt(const Path& segments);
  // The parent of the path's last segment (every segment but the last).
  const nlohmann::json& getNode(const Path& segments) const;
  int getIndex(std::string_view segment) const;
  int getNodeType(const nlohmann::json& value) const;
  std::optional<Property> getValue(const nlohmann::json& value, int prop) const;
  std::optional<Property> getKeys(const nlohmann::json& value) const;

  std::string path;
  std::once_flag loadOnce;
  nlohmann::json document;
  // The System's catalog list, for a catalog it loaded, which counts its
  // release; a released catalog is dropped from it at its next compaction.
  std::weak_ptr<ChildList<Info>> catalogList;
  bool released = false;

 private:
  // Follows `count` segments from the document without changing it.
  const nlohmann::json& walk(const Path& segments, size_t count) const;
};

}  // namespace detail
}  // namespace orvane
