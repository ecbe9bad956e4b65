#pragma once
// Walking the directories named by an environment variable, and base64.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/export.h"

namespace orvane {

// Calls `callback(full path, file name)` for each regular file (symbolic links
// to regular files included) of each ':'-separated directory in the variable
// `variable`, or in `fallback` when the variable is unset (with a warning).
// Directories are read in list order, entries in directory order, without
// descending. A directory that cannot be read costs an error line and is
// skipped. Runs on the calling thread; the callback runs before the walk
// moves on.
ORVANE_EXPORT void iterateEnvPaths(const char* variable, const char* fallback,
                                   const std::function<void(const std::string&, const std::string&)>& callback);

// Decodes standard base64; characters outside the alphabet are skipped. With
// `size` not 0 the result is cut or zero-padded to exactly that many bytes.
// Reads nothing past the end of `text`.
ORVANE_EXPORT std::vector<unsigned char> base64Decode(const std::string_view& text, size_t size = 0);

}  // namespace orvane
