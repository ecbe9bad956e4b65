// Files that are not what they seem, given to every reader of files: a
// runtime plugin, a kernel library of the CPU plugin, a catalog and the log
// file. None may hang or kill the caller; each refuses with its usual
// failure.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/device.h"
#include "orvane/info.h"
#include "orvane/library.h"
#include "orvane/log.h"
#include "orvane/runtime.h"
#include "orvane/system.h"
#include "library_impl.h"
#include "runtime_impl.h"
#include "test_support.h"

using orvane::Runtime;
using orvane::detail::Impl;
using orvane_test::LogCapture;
using orvane_test::ScratchDir;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first `bytes` bytes of the CPU plugin: its ELF header and program
// headers are whole, the segments they name are not.
std::string cutShortPlugin(const ScratchDir& dir, const std::string& name, size_t bytes) {
  std::string head(bytes, '\0');
  std::ifstream(CPURT_PATH, std::ios::binary).read(head.data(), static_cast<std::streamsize>(bytes));
  const std::string path = dir.str() + "/" + name;
  std::ofstream(path, std::ios::binary) << head;
  return path;
}

enum class Kind { CutInItsSegments, CutInItsProgramHeaders, Fifo, FifoWithAReader, Directory, MissingFolder };

struct FileCase {
  const char* name;
  Kind kind;
  // What the loader-side refusal says, after "<path>: ".
  const char* refusal;
  // Whether the log file opens: a regular file does, and is appended to.
  bool logOpens;
};

class FileKindTest : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    const FileCase& c = GetParam();
    switch (c.kind) {
      case Kind::CutInItsSegments:
        path = cutShortPlugin(dir, "libcut.so", 4096);
        break;
      case Kind::CutInItsProgramHeaders:
        path = cutShortPlugin(dir, "libheaders.so", 100);
        break;
      case Kind::Fifo:
      case Kind::FifoWithAReader:
        path = dir.str() + "/fifo.so";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        if (c.kind == Kind::FifoWithAReader) reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        break;
      case Kind::Directory:
        path = dir.str() + "/folder.so";
        std::filesystem::create_directory(path);
        break;
      case Kind::MissingFolder:
        path = dir.str() + "/no/such/folder/lib.so";
        break;
    }
  }
  void TearDown() override {
    if (reader >= 0) close(reader);
  }

  ScratchDir dir;
  std::string path;
  int reader = -1;
};

TEST_P(FileKindTest, PluginIsRefusedWithTheDlopenLine) {
  LogCapture log;
  const Runtime runtime(Impl(nullptr, 0, 0), path);
  EXPECT_FALSE(runtime.getImpl()->isLoaded());
  EXPECT_EQ(runtime.getDevices().size(), 0u);
  EXPECT_EQ(
      log.matching("Failed to dlopen plugin"),
      std::vector<std::string>{"erro | runtime    | Failed to dlopen plugin: " + path + ": " + GetParam().refusal});
}

// The CPU plugin, bound once and kept open: its worker threads must never
// see it closed.
const Runtime& cpuRuntime() {
  static const Runtime* const cpu = new Runtime(Impl(nullptr, 0, 0), CPURT_PATH);
  return *cpu;
}

TEST_P(FileKindTest, KernelLibraryIsRefusedWithTheLibraryStatus) {
  ASSERT_TRUE(cpuRuntime().getImpl()->isLoaded());
  orvane::Device device = cpuRuntime().getDevice(0);
  const orvane::Library library = device.createLibrary(path, 0);
  EXPECT_EQ(library.getImpl()->getId(), ORV_InvalidLibrary);
  // The plugin logs to the file the environment names.
  const std::string line = "createLibraryFromFile " + path + ": " + GetParam().refusal;
  EXPECT_NE(readFile(std::getenv("ORVANE_LOG_FILE")).find(line), std::string::npos) << line;
}

TEST_P(FileKindTest, CatalogFailsToLoad) {
  LogCapture log;
  const orvane::Info catalog(path);
  EXPECT_EQ(catalog.getProperty(std::string_view("Libraries")), std::nullopt);
  EXPECT_EQ(log.matching("Failed to load"), std::vector<std::string>{"erro | info       | Failed to load " + path});
}

TEST_P(FileKindTest, LogFileOpensOnlyOverARegularFileAndMakesNoFolder) {
  const FileCase& c = GetParam();
  const bool wasThere = std::filesystem::exists(path);
  const auto sizeBefore = wasThere && std::filesystem::is_regular_file(path) ? std::filesystem::file_size(path) : 0;
  orvane::LogManager& manager = orvane::LogManager::getInstance();
  ::testing::internal::CaptureStderr();
  manager.openFile(path);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(manager.isOpen(), c.logOpens);
  if (c.logOpens) {
    EXPECT_EQ(err, "");
    ORV_API_INFO("runtime", "appended");
    manager.getLogger()->flush();
    const std::string text = readFile(path);
    EXPECT_EQ(text.size() > sizeBefore, true) << "appended, never truncated";
    EXPECT_NE(text.find("appended"), std::string::npos);
  } else {
    EXPECT_EQ(err.rfind("Failed to open log file: " + path + " (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  manager.installDisabledLogger();
  EXPECT_EQ(std::filesystem::exists(dir.path() / "no"), false) << "no folder is made";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileKindTest,
    ::testing::Values(FileCase{"CutInItsSegments", Kind::CutInItsSegments,
                               "file too short for the segments its ELF program headers name", true},
                      FileCase{"CutInItsProgramHeaders", Kind::CutInItsProgramHeaders,
                               "file too short for its ELF program headers", true},
                      FileCase{"Fifo", Kind::Fifo, "not a regular file", false},
                      FileCase{"FifoWithAReader", Kind::FifoWithAReader, "not a regular file", false},
                      FileCase{"Directory", Kind::Directory, "not a regular file", false},
                      FileCase{"MissingFolder", Kind::MissingFolder,
                               "cannot open shared object file: No such file or directory", false}),
    [](const ::testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

// A new log file is made, in a folder that exists.
TEST(LogFileKind, MissingFileIsCreated) {
  const ScratchDir dir;
  const std::string path = dir.str() + "/new.log";
  orvane::LogManager& manager = orvane::LogManager::getInstance();
  manager.openFile(path);
  EXPECT_TRUE(manager.isOpen());
  ORV_API_INFO("runtime", "first line");
  manager.installDisabledLogger();
  EXPECT_NE(readFile(path).find("first line"), std::string::npos);
}

// Discovery over a folder holding a cut-short plugin, a FIFO and a folder:
// the plugin is listed without devices, the others are no regular files.
TEST(DiscoveryFileKind, CutShortPluginIsListedWithoutDevices) {
  const ScratchDir dir;
  cutShortPlugin(dir, "libcut.so", 4096);
  ASSERT_EQ(mkfifo((dir.str() + "/fifo.so").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder.so");
  setenv("ORVANE_RUNTIME_PATH", dir.str().c_str(), 1);
  LogCapture log;
  const orvane::System system = orvane::getSystem();
  ASSERT_EQ(system.getRuntimes().size(), 1u);
  EXPECT_EQ(system.getRuntime(0).getDevices().size(), 0u);
  EXPECT_EQ(log.matching("Failed to dlopen plugin").size(), 1u);
}

}  // namespace
