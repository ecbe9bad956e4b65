// A JSON document read as an Info from a file, with lookups along a path. The
// input's first line is the path ('/' between segments), the rest the
// document. Lookups of a document that is not valid JSON, or of a path it
// does not have, end in empty results or the JSON library's errors, never in
// a crash; a node copied out reads as an Info of its own.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "orvane/info.h"
#include "orvane/plugin_api.h"

namespace {

void query(const orvane::Info& info, const std::vector<std::string_view>& path) {
  (void)info.getProperty(path);
  if (!path.empty()) (void)info.getProperty(path.back());
  for (const std::string_view key : {"Keys", "Size", "Name"}) (void)info.getProperty(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvane_fuzz::DocumentFile file;
  orvane_fuzz::Input input(data, size);
  const std::vector<std::string_view> path = orvane_fuzz::segments(input.line());
  const orvane::Info info(file.write(input.rest()));

  query(info, path);
  for (int prop = -1; prop <= ORV_PROPERTY_CNT; ++prop) (void)info.getProperty(prop);
  try {
    std::optional<orvane::Info::Node> node = info.getNode(path);
    orvane_fuzz::require(node.has_value());
    if (!path.empty()) (void)node->get<std::string_view>(path.back());
    const orvane::Info copied(*node);
    query(copied, path);
  } catch (const nlohmann::json::exception&) {
    // A missing member, a key of a non-object or a negative index.
  }
  return 0;
}
