#pragma once
// A JSON description (a device-information file, a catalog, or a node copied
// out of one) read as a property tree.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/export.h"
#include "orvane/object.h"
#include "orvane/property.h"

namespace orvane {

namespace detail {
class InfoImpl;
}

// Copies share one document: a file is parsed once, at the first query
// through any copy, and a failed load is not retried. Queries are safe from
// several threads.
class ORVANE_EXPORT Info : public Object<detail::InfoImpl> {
 public:
  // One JSON value, held by value.
  struct Node {
    nlohmann::json value;

    // Defined for T = std::string_view only.
    template <class T>
    T get(const std::string_view& key) const;
  };

  // A document nested deeper than this (arrays and objects counted, the
  // outermost one as level 1) fails to load like one that is not JSON.
  static constexpr int kMaxDepth = 1024;

  Info() = default;
  // Reads nothing until the first query.
  explicit Info(const std::string& path);
  // Copies the node's value as the document.
  explicit Info(Node& node);

  // The value under `key` of the document root, converted by the property
  // kind of the key's name (or by its own JSON type when the key names no
  // property). Empty, with an error line, when the path does not lead to a
  // value; empty for arrays and objects.
  std::optional<Property> getProperty(const std::string_view& key) const;
  // The same at the end of a path of member names and array indexes. The
  // keys "Size" of an array and "Keys" of an object give the element count
  // and the member names.
  std::optional<Property> getProperty(const std::vector<std::string_view>& path) const;
  // The member named as the property, without "RP_".
  std::optional<Property> getProperty(int prop) const override;

  // A copy of the node at the end of the whole path; an empty path gives the
  // whole document, an index past the end of an array a null node. Empty
  // only for an empty Info. A missing member, a member lookup on a value that
  // is not an object and a negative index throw the JSON library's errors.
  std::optional<Node> getNode(const std::vector<std::string_view>& path) const;
};

// A view of the string member `key`, empty when the value is not an object
// or the member is missing or not a string. Lives as long as the node.
template <>
inline std::string_view Info::Node::get<std::string_view>(const std::string_view& key) const {
  if (!value.is_object()) return {};
  const auto member = value.find(std::string(key));
  if (member == value.end() || !member->is_string()) return {};
  return member->get_ref<const std::string&>();
}

}  // namespace orvane
