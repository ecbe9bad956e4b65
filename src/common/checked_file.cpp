#include "checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if __has_include(<elf.h>)
#include <elf.h>
#define ORV_HAS_ELF 1
#endif

namespace orvane {
namespace detail {

namespace {

std::string reason(const std::string& path, const char* what) { return path + ": " + what; }

// `cannotOpen`, when given, comes before the system's reason for a failed
// open. O_NONBLOCK keeps the open of a FIFO or a device from waiting; the check is
// made on what was opened, so nothing can be swapped in between. A regular
// file is given back blocking, as a plain open would have made it.
FileDescriptor openChecked(const std::string& path, int flags, const char* cannotOpen, std::string& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  const auto failed = [&] {
    error =
        path + ": " + (cannotOpen != nullptr ? std::string(cannotOpen) + ": " : std::string()) + std::strerror(errno);
    return FileDescriptor();
  };
  if (fd < 0) return failed();
  FileDescriptor file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failed();
  if (!S_ISREG(status.st_mode)) {
    error = reason(path, "not a regular file");
    return FileDescriptor();
  }
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) return failed();
  error.clear();
  return file;
}

#ifdef ORV_HAS_ELF
// Reads exactly `size` bytes at `offset`; false on a short read.
bool readAt(int fd, void* into, size_t size, uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Whether [offset, offset + length) lies inside a file of `fileSize` bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t fileSize) {
  uint64_t end = 0;
  return !__builtin_add_overflow(offset, length, &end) && end <= fileSize;
}

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kOwnClass = ELFCLASS64;
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
#else
constexpr unsigned char kOwnClass = ELFCLASS32;
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kOwnOrder = ELFDATA2LSB;
#else
constexpr unsigned char kOwnOrder = ELFDATA2MSB;
#endif
#endif

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) (void)::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor openRegularFile(const std::string& path, std::string& error) {
  return openChecked(path, O_RDONLY, nullptr, error);
}

FileDescriptor openRegularFileForAppend(const std::string& path, std::string& error) {
  return openChecked(path, O_WRONLY | O_APPEND | O_CREAT, nullptr, error);
}

bool elfExtentsFit(int fd, const std::string& path, std::string& error) {
#ifndef ORV_HAS_ELF
  // No ELF objects here: the loader's own checks stand.
  (void)fd;
  (void)path;
  (void)error;
  return true;
#else
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  unsigned char ident[EI_NIDENT] = {};
  if (fileSize < SELFMAG || !readAt(fd, ident, SELFMAG, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return true;
  ElfHeader header{};
  if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0)) {
    error = reason(path, "file too short for its ELF header");
    return false;
  }
  if (header.e_ident[EI_CLASS] != kOwnClass || header.e_ident[EI_DATA] != kOwnOrder) return true;
  if (header.e_phnum == 0) return true;
  if (header.e_phentsize != sizeof(ProgramHeader) ||
      !inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ProgramHeader), fileSize)) {
    error = reason(path, "file too short for its ELF program headers");
    return false;
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ProgramHeader segment{};
    if (!readAt(fd, &segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof segment)) {
      error = reason(path, "file too short for its ELF program headers");
      return false;
    }
    if (segment.p_filesz != 0 && !inside(segment.p_offset, segment.p_filesz, fileSize)) {
      error = reason(path, "file too short for the segments its ELF program headers name");
      return false;
    }
  }
  return true;
#endif
}

bool checkLoadableFile(const std::string& path, std::string& error) {
  // The loader's own words for a file it cannot open.
  const FileDescriptor file = openChecked(path, O_RDONLY, "cannot open shared object file", error);
  return file && elfExtentsFit(file.get(), path, error);
}

}  // namespace detail
}  // namespace orvane
