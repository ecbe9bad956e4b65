#include "orvane/device_info.h"

#include "orvane/log.h"
#include "orvane/utility.h"

namespace orvane {

namespace {

constexpr const char* kModule = "device_info";

// The first file found for a key wins; later ones are dropped.
void initDeviceInfoDB(std::unordered_map<std::string, Info>& map) {
  iterateEnvPaths("ORVANE_DEVICE_PATH", "./device_lib", [&map](const std::string& path, const std::string& name) {
    ORV_API_INFO(kModule, "File: {}", name);
    const size_t dot = name.rfind('.');
    std::string key = dot == std::string::npos ? name : name.substr(0, dot);
    if (map.find(key) == map.end()) map.emplace(std::move(key), Info(path));
  });
}

}  // namespace

std::unordered_map<std::string, Info>& getDeviceInfoDB() {
  static std::unordered_map<std::string, Info> map;
  // A filling that throws leaves this guard unset: the next call fills again,
  // over what the first one inserted.
  static const bool filled = (initDeviceInfoDB(map), true);
  (void)filled;
  return map;
}

Info lookupDeviceInfo(const std::string& tag) {
  const std::unordered_map<std::string, Info>& map = getDeviceInfoDB();
  const auto found = map.find(tag);
  return found != map.end() ? found->second : Info();
}

}  // namespace orvane
