#include "orvane/info.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "checked_file.h"
#include "info_impl.h"
#include "orvane/log.h"
#include "orvane/names.h"
#include "orvane/plugin_api.h"

namespace orvane {

namespace detail {

namespace {

using nlohmann::json;

constexpr const char* kModule = "info";

const json& nullNode() {
  static const json kNull;
  return kNull;
}

// A float read as an integer: toward zero, held at the ends of the range.
int64_t saturatingInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// The element at `index`; a null node at or past the end. A negative index
// fails as the JSON library fails an index it cannot hold.
const json& element(const json& array, int index) {
  if (index < 0)
    throw json::out_of_range::create(401, "array index " + std::to_string(index) + " is out of range", &array);
  if (static_cast<size_t>(index) >= array.size()) return nullNode();
  return array[static_cast<size_t>(index)];
}

// The property a segment names, or -1. The whole segment must be the name: a
// zero inside it ends no name.
int propertyOf(std::string_view segment) {
  if (segment.find('\0') != std::string_view::npos) return -1;
  return orvGetPropEnum(std::string(segment).c_str());
}

// Builds the value inside the optional (copying a finished Property into one
// trips a false uninitialised-use warning of g++ 12).
template <class V>
std::optional<Property> inPlace(V value) {
  return std::optional<Property>(std::in_place, std::move(value));
}

// The whole text of the regular file at `path`. What is not one (a FIFO
// would wait for a writer for ever) or cannot be read throws.
std::string readRegularFile(const std::string& path) {
  std::string error;
  const FileDescriptor file = openRegularFile(path, error);
  if (!file) throw std::runtime_error(error);
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(path + ": cannot read");
    if (got == 0) return text;
    text.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

InfoImpl::InfoImpl(const std::string& file) : path(file) {}

InfoImpl::InfoImpl(Info::Node& node) : document(node.value) { ORV_API_INFO(kModule, "JSON size: {}", document.size()); }

void InfoImpl::loadInfo() {
  std::call_once(loadOnce, [this] {
    if (path.empty()) return;
    try {
      const std::string text = readRegularFile(path);
      // Copying a value recurses once per level; the depth is bounded here,
      // where a document is read, so no later copy can exhaust the stack.
      const auto bounded = [](int depth, json::parse_event_t event, json&) {
        if (depth >= Info::kMaxDepth &&
            (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start))
          throw std::length_error("JSON nested deeper than " + std::to_string(Info::kMaxDepth) + " levels");
        return true;
      };
      json parsed = json::parse(text, bounded, true, false);
      document = std::move(parsed);
      ORV_API_INFO(kModule, "Loaded json from {} - size: {}", path, document.size());
    } catch (const std::exception&) {
      ORV_API_ERROR(kModule, "Failed to load {}", path);
    }
  });
}

std::optional<Property> InfoImpl::getProperty(const Path& segments) {
  loadInfo();
  return getProp(segments);
}

int InfoImpl::getIndex(std::string_view segment) const {
  if (segment.empty()) return 0;
  // The number is read from the segment alone, and must be all of it.
  const std::string text(segment);
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() && end == text.c_str() + text.size()) {
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return -1;
    return static_cast<int>(number);
  }
  return propertyOf(segment);
}

int InfoImpl::getNodeType(const json& value) const {
  switch (value.type()) {
    case json::value_t::string:
      return ORV_PT_Str;
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return ORV_PT_Int;
    case json::value_t::number_float:
      return ORV_PT_Flt;
    case json::value_t::array:
      return ORV_PT_IntVec + getNodeType(value.empty() ? nullNode() : value.front());
    default:
      return ORV_PT_Null;
  }
}

const json& InfoImpl::walk(const Path& segments, size_t count) const {
  const json* node = &document;
  for (size_t i = 0; i < count; ++i)
    node = node->is_array() ? &element(*node, getIndex(segments[i])) : &node->at(std::string(segments[i]));
  return *node;
}

const json& InfoImpl::getNode(const Path& segments) const {
  return walk(segments, segments.empty() ? 0 : segments.size() - 1);
}

Info::Node InfoImpl::getNode(const Path& segments) { return Info::Node{nodeAt(segments)}; }

const json& InfoImpl::nodeAt(const Path& segments) {
  loadInfo();
  return walk(segments, segments.size());
}

std::optional<Property> InfoImpl::getValue(const json& value, int prop) const {
  const int kind = prop >= 0 && prop < ORV_PROPERTY_CNT ? orv_property_type_map[prop] : getNodeType(value);
  switch (kind) {
    case ORV_PT_Str:
      return inPlace(value.get<std::string>());
    case ORV_PT_Flt:
      if (value.is_boolean()) return inPlace(value.get<bool>() ? 1.0 : 0.0);
      return inPlace(value.get<double>());
    case ORV_PT_Int:
      if (value.is_boolean()) return inPlace(int64_t{value.get<bool>() ? 1 : 0});
      if (value.is_number_float()) return inPlace(saturatingInteger(value.get<double>()));
      // An unsigned number beyond the signed range is held at its top, as a
      // float there is; read as int64_t it would wrap to a negative number.
      if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return inPlace(int64_t{INT64_MAX});
      return inPlace(value.get<int64_t>());
    default:
      return std::nullopt;
  }
}

std::optional<Property> InfoImpl::getKeys(const json& value) const {
  if (!value.is_object()) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (auto member = value.begin(); member != value.end(); ++member) keys.push_back(member.key());
  return Property(std::move(keys));
}

std::optional<Property> InfoImpl::getProp(const Path& segments) const {
  if (segments.empty()) return std::nullopt;
  const std::string key(segments.back());
  const int prop = propertyOf(key);
  try {
    const json& parent = getNode(segments);
    if (parent.is_array()) {
      if (key == "Size") return inPlace(static_cast<int64_t>(parent.size()));
      return getValue(element(parent, getIndex(key)), prop);
    }
    if (parent.is_object() && key == "Keys") return getKeys(parent);
    return getValue(parent.at(key), prop);
  } catch (const std::exception&) {
    ORV_API_ERROR(kModule, "Properties.getProp - {}", segments.front());
    return std::nullopt;
  }
}

}  // namespace detail

Info::Info(const std::string& path) : Object(std::make_shared<detail::InfoImpl>(path)) {}

Info::Info(Node& node) : Object(std::make_shared<detail::InfoImpl>(node)) {}

std::optional<Property> Info::getProperty(const std::string_view& key) const {
  return getProperty(std::vector<std::string_view>{key});
}

std::optional<Property> Info::getProperty(const std::vector<std::string_view>& path) const {
  if (!impl_) return std::nullopt;
  return impl_->getProperty(path);
}

std::optional<Property> Info::getProperty(int prop) const {
  return getProperty(std::string_view(orvGetPropName(prop)));
}

std::optional<Info::Node> Info::getNode(const std::vector<std::string_view>& path) const {
  if (!impl_) return std::nullopt;
  return impl_->getNode(path);
}

}  // namespace orvane
