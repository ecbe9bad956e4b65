// Walking environment paths, and base64 decoding.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane/utility.h"
#include "test_support.h"

using orvane_test::LogCapture;
using orvane_test::ScratchDir;

namespace {

// The tests change this variable in their own process, so the fixture unsets it after each one;
// otherwise a value would carry over into the next test.
constexpr const char* kVariable = "ORVANE_TEST_WALK_PATH";

// The order is kept because the order of directories is part of what is tested; within one
// directory it is the file system's, so tests with several files there sort or only count.
struct Walk {
  std::vector<std::pair<std::string, std::string>> files;  // (path, name) in callback order
};

// The fallback matters only to tests that pass one: with the variable unset it is walked, and with
// the variable set but empty it must stay unused.
Walk walk(const char* fallback = "") {
  Walk result;
  orvane::iterateEnvPaths(kVariable, fallback, [&](const std::string& path, const std::string& name) {
    result.files.emplace_back(path, name);
  });
  return result;
}

class EnvPathsTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(kVariable); }
  void set(const std::string& value) { setenv(kVariable, value.c_str(), 1); }
  // Walks a, with its permissions narrowed to `narrowed` for the walk, then
  // b, which holds y: only y is taken. Returns how many error lines the walk
  // logged.
  std::size_t walkPastNarrowedA(std::filesystem::perms narrowed) {
    b.file("y");
    // The caller must have put its files into a before this point, since creating them needs the
    // permissions taken away here.
    std::filesystem::permissions(a.path(), narrowed);
    set(a.str() + ":" + b.str());
    LogCapture log;
    const Walk result = walk();
    // Owner access comes back before the checks, so the directory is usable again whatever they
    // find.
    std::filesystem::permissions(a.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(result.files.size(), 1u);
    // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used where a value is
    // returned, so this test keeps files[0] from being read in an empty vector.
    if (!result.files.empty()) {
      EXPECT_EQ(result.files[0].second, "y");
    }
    return log.matching("Error iterating").size();
  }
  ScratchDir a, b;
};

// The lines are compared whole and in order: the warning comes first, then the fallback is read
// like any listed directory. The callback gets the full path and, apart from it, the bare file
// name.
TEST_F(EnvPathsTest, UnsetVariableWarnsAndWalksTheDefault) {
  unsetenv(kVariable);
  const std::string file = a.file("one.so");
  LogCapture log;
  const Walk result = walk(a.str().c_str());
  EXPECT_EQ(result.files, (std::vector<std::pair<std::string, std::string>>{{file, "one.so"}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warn | utility    | ORVANE_TEST_WALK_PATH environment variable is not set.",
                             "info | utility    | Reading directory: " + a.str(),
                             "info | utility    | Adding file: " + file,
                         }));
}

// Set but empty is not the same as unset: the fallback holds a file, yet nothing is taken and not
// even the warning is logged.
TEST_F(EnvPathsTest, EmptyVariableNamesNoDirectory) {
  a.file("one.so");
  set("");
  LogCapture log;
  EXPECT_TRUE(walk(a.str().c_str()).files.empty());
  EXPECT_TRUE(log.lines().empty());
}

// The empty text between the two colons counts as a directory of its own. The six lines are
// reading and adding for a, reading and error for the empty element, then reading and adding for
// b, which puts the three checked lines at 2, 3 and 4.
TEST_F(EnvPathsTest, EmptyElementIsTriedAndFails) {
  const std::string first = a.file("x");
  const std::string second = b.file("y");
  set(a.str() + "::" + b.str());
  LogCapture log;
  const Walk result = walk();
  EXPECT_EQ(result.files, (std::vector<std::pair<std::string, std::string>>{{first, "x"}, {second, "y"}}));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "info | utility    | Reading directory: ");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the line is the system's wording and is left open.
  EXPECT_EQ(lines[3].rfind("erro | utility    | Error iterating environment paths: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "info | utility    | Reading directory: " + b.str());
}

TEST_F(EnvPathsTest, TrailingColonAddsNoElement) {
  a.file("x");
  set(a.str() + ":");
  LogCapture log;
  EXPECT_EQ(walk().files.size(), 1u);
  // One line, not two: unlike the empty element between two colons, the nothing after the last
  // colon is not tried.
  EXPECT_EQ(log.matching("Reading directory").size(), 1u);
  EXPECT_TRUE(log.matching("Error").empty());
}

TEST_F(EnvPathsTest, MissingDirectoryInTheMiddleIsSkipped) {
  a.file("x");
  b.file("y");
  set(a.str() + ":" + a.str() + "/missing:" + b.str());
  LogCapture log;
  const Walk result = walk();
  ASSERT_EQ(result.files.size(), 2u);
  // Each directory holds a single file, so the second result can only come from b, whatever order
  // a directory is listed in.
  EXPECT_EQ(result.files[1].second, "y");
  const std::vector<std::string> errors = log.matching("Error iterating");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("missing"), std::string::npos) << errors[0];
}

// Of the six entries directly in a, two are taken: the regular file and the link to it, which is
// reported under its own path and name. The file in the subfolder must not turn up, either
// directly or through the folder link, and the links with missing targets are passed over without
// an error line.
TEST_F(EnvPathsTest, OnlyRegularFilesAndLinksToThemAreTaken) {
  namespace fs = std::filesystem;
  const std::string regular = a.file("plugin.v1.2.so");
  fs::create_directories(a.path() / "subfolder");
  a.file("subfolder/inside.so");
  fs::create_symlink(regular, a.path() / "link.so");
  fs::create_symlink(a.path() / "gone.so", a.path() / "dangling.so");
  // Its target path runs through a regular file, so it is missing as well.
  fs::create_symlink(regular + "/gone.so", a.path() / "through-a-file.so");
  fs::create_directory_symlink(a.path() / "subfolder", a.path() / "folder-link");
  set(a.str() + "/");  // a trailing '/' is not doubled
  LogCapture log;
  Walk result = walk();
  std::sort(result.files.begin(), result.files.end());
  EXPECT_EQ(result.files, (std::vector<std::pair<std::string, std::string>>{
                              {a.str() + "/link.so", "link.so"},
                              {a.str() + "/plugin.v1.2.so", "plugin.v1.2.so"},
                          }));
  EXPECT_TRUE(log.matching("Error").empty());
}

// Directory order is the file system's: files are added until one is listed
// after the loop, so the loop is met before a plugin of its directory.
TEST_F(EnvPathsTest, LinkLoopCostsOnlyItsOwnEntry) {
  namespace fs = std::filesystem;
  // The link names itself, so following it fails with a loop error and not with a missing target;
  // that is why this entry logs an error where a dangling link logs none.
  fs::create_symlink(a.path() / "loop.so", a.path() / "loop.so");
  // Lists the directory afresh on each call, as a new file may change the order. The list is never
  // empty, because the loop itself is in it, so back() is valid.
  const auto listedAfterTheLoop = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(a.path())) names.push_back(entry.path().filename().string());
    return names.back() != "loop.so";
  };
  std::vector<std::string> plugins;
  while (plugins.empty() || !listedAfterTheLoop()) {
    // On a file system that keeps listing the loop last, the search would not end; at 64 plugins
    // the test fails instead.
    ASSERT_LT(plugins.size(), 64u);
    plugins.push_back("plugin" + std::to_string(plugins.size()) + ".so");
    a.file(plugins.back());
  }
  b.file("later.so");
  set(a.str() + ":" + b.str());
  LogCapture log;
  std::vector<std::string> names;
  for (const auto& file : walk().files) names.push_back(file.second);
  // All the plugins are expected, including the one listed after the loop: losing it would mean
  // that the error ended the directory and not just the entry.
  std::vector<std::string> expected = plugins;
  expected.push_back("later.so");
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  const std::vector<std::string> errors = log.matching("Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("erro | utility    | Error iterating environment paths: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("loop.so"), std::string::npos) << errors[0];
}

// Listing needs read permission, looking at an entry search permission.
TEST_F(EnvPathsTest, EntriesThatCannotBeLookedAtAreSkippedOneByOne) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  a.file("x1");
  a.file("x2");
  EXPECT_EQ(walkPastNarrowedA(std::filesystem::perms::owner_read), 2u) << "one line per entry";
}

TEST_F(EnvPathsTest, UnreadableDirectoryIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  a.file("x");
  // Without read permission the directory cannot even be opened, so the one line stands for the
  // directory and not for the file in it.
  EXPECT_EQ(walkPastNarrowedA(std::filesystem::perms::none), 1u);
}

// A file system error thrown by the callback is treated like one met while walking: it is logged
// once and the walk goes on with the next directory. The names are then x1 or x2, whichever is
// listed first, and y; a third name would mean that the rest of a was still visited.
TEST_F(EnvPathsTest, FileSystemErrorOfTheCallbackAbandonsOnlyItsDirectory) {
  a.file("x1");
  a.file("x2");
  b.file("y");
  set(a.str() + ":" + b.str());
  LogCapture log;
  std::vector<std::string> names;
  orvane::iterateEnvPaths(kVariable, "", [&](const std::string& path, const std::string& name) {
    // Recorded before the throw, so that the refused file counts too.
    names.push_back(name);
    if (name[0] == 'x')
      throw std::filesystem::filesystem_error("refused", path, std::make_error_code(std::errc::io_error));
  });
  EXPECT_EQ(names.size(), 2u) << "one file of the first directory, then the second directory";
  EXPECT_EQ(names.back(), "y");
  EXPECT_EQ(log.matching("Error iterating").size(), 1u);
}

// A runtime_error is no filesystem_error, so it must reach the caller. The single call shows that
// b is not visited afterwards.
TEST_F(EnvPathsTest, OtherErrorsOfTheCallbackEndTheWalk) {
  a.file("x");
  b.file("y");
  set(a.str() + ":" + b.str());
  int calls = 0;
  EXPECT_THROW(orvane::iterateEnvPaths(kVariable, "",
                                       [&](const std::string&, const std::string&) {
                                         ++calls;
                                         throw std::runtime_error("stop");
                                       }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------

struct Base64Case {
  // Also becomes the last part of the test's name, so it must be unique among the rows and hold
  // only letters, digits and underscores.
  const char* name;
  std::string text;
  // With 0 the result keeps its decoded length; any other value fixes the length. QUJD decodes to
  // three bytes, so 5 appends two zeros and 2 drops the last byte.
  size_t size;
  std::vector<unsigned char> bytes;
};
// GoogleTest finds this by argument lookup and prints the row's name in place of the raw bytes of
// the struct.
void PrintTo(const Base64Case& row, std::ostream* out) { *out << row.name; }

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, Decodes) {
  const Base64Case& row = GetParam();
  // Exactly the text's bytes on the heap, no terminator: a read past the end
  // is caught by the address sanitizer.
  std::unique_ptr<char[]> exact(new char[row.text.size() + 1]);
  std::copy(row.text.begin(), row.text.end(), exact.get());
  EXPECT_EQ(orvane::base64Decode(std::string_view(exact.get(), row.text.size()), row.size), row.bytes);
}

// The rows expect groups of four positions, where a skipped character still uses up its place. In
// "QU JD" the first group is Q, U, blank, J: three usable characters give 0x41 0x42, and the D
// left alone gives nothing. "+/+/" has the values 62, 63, 62, 63, whose 24 bits are fb ff bf. The
// text with a zero byte passes its length of 5, because a string built from the bare literal would
// end at that byte.
INSTANTIATE_TEST_SUITE_P(Rows, Base64,
                         ::testing::Values(Base64Case{"ThreeBytes", "QUJD", 0, {0x41, 0x42, 0x43}},
                                           Base64Case{"OnePad", "QUI=", 0, {0x41, 0x42}},
                                           Base64Case{"TwoPads", "QQ==", 0, {0x41}},
                                           Base64Case{"LoneCharacter", "Q", 0, {}}, Base64Case{"Empty", "", 0, {}},
                                           Base64Case{"PadsOnly", "====", 0, {}},
                                           Base64Case{"PaddedToSize", "QUJD", 5, {0x41, 0x42, 0x43, 0, 0}},
                                           Base64Case{"CutToSize", "QUJD", 2, {0x41, 0x42}},
                                           Base64Case{"EmptyToSize", "", 3, {0, 0, 0}},
                                           Base64Case{"BlankSkippedInItsGroup", "QU JD", 0, {0x41, 0x42}},
                                           Base64Case{"LineBreak", "QUJD\nRA==", 0, {0x41, 0x42, 0x43, 0x44}},
                                           Base64Case{"PadInsideTheText", "QQ==QUJD", 0, {0x41, 0x41, 0x42, 0x43}},
                                           Base64Case{"UnpaddedTail", "QUJDRA", 0, {0x41, 0x42, 0x43, 0x44}},
                                           Base64Case{"HighBytesSkipped", "Q\xff\x80U", 0, {0x41}},
                                           Base64Case{"ZeroByteSkipped", std::string("QU\0JD", 5), 0, {0x41, 0x42}},
                                           Base64Case{"AllSixBitValues", "+/+/", 0, {0xfb, 0xff, 0xbf}},
                                           Base64Case{"OpenGroupOfThree", "QUJ", 0, {0x41, 0x42}}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
