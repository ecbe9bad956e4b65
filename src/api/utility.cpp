/*
 * Finds files through a path variable and decodes base64 text. iterateEnvPaths splits the
 * variable's value into directories and hands each regular file in them to the callback, as path
 * and bare file name. Trouble with a directory is logged and ends the walk of that directory
 * alone, so the remaining ones are still read.
 */
#include "orvane/utility.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "orvane/log.h"

namespace orvane {

namespace {

constexpr const char* kModule = "utility";

// ':' ends an element; an empty element stays, a trailing ':' adds none.
std::vector<std::string> splitPaths(const std::string& list) {
  // "a::b:" gives "a", "" and "b": after the last ':' getline finds no more characters and fails.
  std::vector<std::string> elements;
  std::istringstream in(list);
  for (std::string element; std::getline(in, element, ':');) elements.push_back(element);
  return elements;
}

void walkDirectory(const std::string& element,
                   const std::function<void(const std::string&, const std::string&)>& callback) {
  namespace fs = std::filesystem;
  // Stays on one level, in an order the standard leaves open. Both opening the directory and
  // advancing may throw, which iterateEnvPaths catches.
  for (fs::directory_iterator entry(element), end; entry != end; ++entry) {
    // Follows symbolic links; a dangling link is not a regular file, also
    // when its target path runs through a file (ENOTDIR).
    std::error_code failure;
    if (!fs::is_regular_file(entry->path(), failure)) {
      if (!failure || failure == std::errc::no_such_file_or_directory || failure == std::errc::not_a_directory)
        continue;
      // A link loop or an entry we may not look at costs only that entry.
      if (failure == std::errc::too_many_symbolic_link_levels || failure == std::errc::permission_denied) {
        ORV_API_ERROR(kModule, "Error iterating environment paths: {}",
                      fs::filesystem_error("status", entry->path(), failure).what());
        continue;
      }
      throw fs::filesystem_error("status", entry->path(), failure);
    }
    const std::string path = entry->path().string();
    ORV_API_INFO(kModule, "Adding file: {}", path);
    callback(path, entry->path().filename().string());
  }
}

}  // namespace

void iterateEnvPaths(const char* variable, const char* fallback,
                     const std::function<void(const std::string&, const std::string&)>& callback) {
  const char* value = std::getenv(variable);
  // Only an unset variable brings in the fallback; one that is set but empty yields no elements,
  // hence no directories.
  if (value == nullptr) {
    ORV_API_WARN(kModule, "{} environment variable is not set.", variable);
    value = fallback != nullptr ? fallback : "";
  }
  for (const std::string& element : splitPaths(value)) {
    // The try sits inside the loop so that one failing directory does not cost the next. A
    // filesystem_error from the callback is caught here too; other exceptions reach the caller.
    try {
      ORV_API_INFO(kModule, "Reading directory: {}", element);
      walkDirectory(element, callback);
    } catch (const std::filesystem::filesystem_error& error) {
      ORV_API_ERROR(kModule, "Error iterating environment paths: {}", error.what());
    }
  }
}

std::vector<unsigned char> base64Decode(const std::string_view& text, size_t size) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t length = text.size();
  while (length > 0 && text[length - 1] == '=') --length;

  std::vector<unsigned char> bytes;
  if (length >= 2) bytes.reserve(length / 4 * 3 + (length % 4) * 3 / 4);
  for (size_t group = 0; group < length; group += 4) {
    const size_t end = std::min(group + 4, length);
    // A lone last character carries 6 bits, too few for a byte.
    if (end - group < 2) break;
    uint32_t bits = 0;
    int taken = 0;
    for (size_t i = group; i < end; ++i) {
      const size_t value = kAlphabet.find(text[i]);
      if (value == std::string::npos) continue;
      // The first character lands in bits 18 to 23, the next 6 bits lower. "QUI=" loses its '='
      // and has the values 16, 20 and 8, which make 0x414200; three characters give two bytes,
      // 0x41 and 0x42.
      bits |= static_cast<uint32_t>(value) << (18 - 6 * taken);
      ++taken;
    }
    for (int byte = 0; byte < taken - 1; ++byte) bytes.push_back(static_cast<unsigned char>(bits >> (16 - 8 * byte)));
  }
  // A nonzero size fixes the length of the result, cutting it or filling it up with zeros; 0 keeps
  // what was decoded.
  if (size != 0) bytes.resize(size, 0);
  return bytes;
}

}  // namespace orvane
