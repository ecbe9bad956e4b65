#pragma once
// Opening the files the system is told to read, write or load, so that what
// is not a plain file can neither hang nor kill the caller: a FIFO would
// block a plain open until a writer came, and a shared object cut short
// makes the dynamic loader map pages past its end, which dies by SIGBUS.
// Compiled into every shared library, like the rest of src/common.

#include <string>

namespace orvane {
namespace detail {

// An open descriptor, closed with the object.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the object then holds none.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// `path` opened for reading, close-on-exec. Anything but a regular file
// (symbolic links to one included) is refused; the open itself never waits.
// An empty descriptor with the reason in `error` ("<path>: <reason>", the
// reason being the system's text or "not a regular file") otherwise.
FileDescriptor openRegularFile(const std::string& path, std::string& error);

// `path` opened for appending, close-on-exec, created when missing (its
// folder is not), never truncated; otherwise as openRegularFile.
FileDescriptor openRegularFileForAppend(const std::string& path, std::string& error);

// False, with the reason in `error`, when `fd` holds an ELF object of this
// machine whose header, program header table or any segment the program
// headers name ends past the end of the file. Files that are not ELF
// objects of this machine's class and byte order pass: the loader reads
// and refuses them without mapping them.
bool elfExtentsFit(int fd, const std::string& path, std::string& error);

// openRegularFile and elfExtentsFit: true when the dynamic loader may be
// given `path`.
bool checkLoadableFile(const std::string& path, std::string& error);

}  // namespace detail
}  // namespace orvane
