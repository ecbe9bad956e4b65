#pragma once
// The device-information database: one JSON file per kind of device, keyed
// by the file name without its last extension (the device tag).

#include <string>
#include <unordered_map>

#include "orvane/export.h"
#include "orvane/info.h"

namespace orvane {

// The process-wide map, filled on the first call from the directories of
// ORVANE_DEVICE_PATH (default "./device_lib"); files are parsed at their
// first query. Thread-safe first use; unchanged afterwards.
ORVANE_EXPORT std::unordered_map<std::string, Info>& getDeviceInfoDB();

// The entry registered under exactly `tag` (sharing its document), or an
// empty Info.
ORVANE_EXPORT Info lookupDeviceInfo(const std::string& tag);

}  // namespace orvane
