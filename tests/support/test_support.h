#pragma once
// Helpers shared by the host-library tests: log capture and scratch folders.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/log.h"

namespace orvane_test {

// `levels` arrays nested in one another, or objects whose only member "a"
// holds the next one; the innermost is empty.
inline std::string nestedJson(size_t levels, bool objects = false) {
  std::string text;
  text.reserve(levels * (objects ? 6 : 2));
  for (size_t i = 0; i + 1 < levels; ++i) text += objects ? "{\"a\":" : "[";
  if (levels > 0) text += objects ? "{}" : "[]";
  for (size_t i = 0; i + 1 < levels; ++i) text += objects ? "}" : "]";
  return text;
}

// A folder of its own under the system's temporary folder, removed with the
// object.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name, const std::string& content = "") const {
    const std::filesystem::path where = path_ / name;
    std::filesystem::create_directories(where.parent_path());
    std::ofstream(where) << content;
    return where.string();
  }

 private:
  std::filesystem::path path_;
};

// Sends the host library's log to a file of its own for the object's life.
// lines() gives each line as "levl | module     | message": the level word,
// the module column as written, and the message without its colour frame.
class LogCapture {
 public:
  LogCapture() : path_(dir_.file("log.txt")) { orvane::LogManager::getInstance().setLogFile(path_); }
  ~LogCapture() { orvane::LogManager::getInstance().installDisabledLogger(); }

  std::vector<std::string> raw() const {
    orvane::LogManager::getInstance().getLogger()->flush();
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (std::string line : raw()) {
      const std::string afterTime = "\033[38;5;0m ";
      const size_t start = line.find(afterTime);
      if (start != std::string::npos) line.erase(0, start + afterTime.size());
      erase(line, "\033[40m\033[97m");
      erase(line, "\033[0m");
      lines.push_back(line);
    }
    return lines;
  }

  // The lines whose message contains `part`.
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  static void erase(std::string& text, const std::string& part) {
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
  }

  ScratchDir dir_;
  std::string path_;
};

}  // namespace orvane_test
