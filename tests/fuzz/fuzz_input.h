#pragma once
// Helpers shared by the fuzz targets: cutting an input into lines, and a
// document file that the readers open by path as they would any other.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_fuzz {

// The input as text, read one line at a time from the front.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The text up to the next line break (or the end), which is consumed.
  std::string_view line() {
    const size_t end = rest_.find('\n');
    const std::string_view first = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return first;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// '/'-separated path segments; an empty text is the empty path, and an empty
// segment between two '/' stays.
inline std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  for (size_t start = 0;;) {
    const size_t end = text.find('/', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One in-memory file for the whole run, rewritten for each input; opening
// its path reads it from the start.
class DocumentFile {
 public:
  DocumentFile() : fd_(memfd_create("orvane-fuzz-document", 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  const std::string& write(std::string_view text) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    for (size_t done = 0; done < text.size();) {
      const ssize_t written = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (written <= 0) std::abort();
      done += static_cast<size_t>(written);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// A broken invariant is a crash the fuzzer reports with its input.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace orvane_fuzz
