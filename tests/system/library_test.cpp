// Catalog search, libraries, their kernel lists and kernel caches.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "kernel_impl.h"
#include "library_impl.h"
#include "orvane/device.h"
#include "orvane/info.h"
#include "orvane/kernel.h"
#include "orvane/library.h"
#include "scripted_device.h"

using orvane::Device;
using orvane::Info;
using orvane::Kernel;
using orvane::Library;
using orvane_test::LogCapture;
using orvane_test::ScriptedDeviceTest;

namespace {

// Runs catalog search, library creation and kernel lookup against a scripted plugin, and checks
// each outcome in the returned handles, the recorded plugin calls and the captured log lines. A
// load takes the device's architecture and a library name, picks an element of the catalog, passes
// its image to orvCreateLibrary and then looks up the kernels its entry lists. Plugin answers have
// to be scripted before the call that uses them, and mark() comes after the setup so that
// newCalls() starts with the calls under test. Reading newCalls() also moves that starting point
// on, so a second read gives just the later calls.
std::string catalogPath(const std::string& file) { return std::string(ORVANE_TEST_FIXTURES "/catalogs/") + file; }

// A text shorter than the prefix compares unequal, because compare() clamps the length and
// position 0 is in range even for an empty text.
bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }
// The size check has to come first: with a shorter text the subtraction would wrap around and
// compare() would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One row: a catalog, the name and architecture to search for, and what the load must give. The
// image size and kernel list are compared just for rows with found set, while badElements is
// compared for both kinds.
struct CatalogCase {
  const char* name;
  const char* file;
  const char* library;
  const char* architecture;
  bool found;
  // The length handed to orvCreateLibrary, which is not the catalog's file size: the
  // float_file_size.json row expects 4 here although the parsed file size is 12.
  size_t imageSize;
  size_t badElements;
  std::vector<std::string> kernels;
};

class CatalogSearchTest : public ScriptedDeviceTest, public ::testing::WithParamInterface<CatalogCase> {};

// A row that finds nothing must leave no trace on the device or in the plugin. A row that finds a
// library must create exactly one and look up its kernels in catalog order.
TEST_P(CatalogSearchTest, LastMatchWinsAndBadElementsAreSkipped) {
  const CatalogCase& c = GetParam();
  LogCapture log;
  Device device = makeDevice();
  // Scripted after the device is made, so the row's architecture must be read no earlier than the
  // load.
  plugin.setString(RF_orvGetDeviceProperty, RP_Architecture, c.architecture);
  plugin.setResult(RF_orvCreateLibrary, 6);
  plugin.setResult(RF_orvGetKernel, 9);
  mark();

  const Library library = device.loadLibrary(Info(catalogPath(c.file)), c.library);

  std::vector<std::string> creations, lookups;
  for (const std::string& call : newCalls()) {
    if (startsWith(call, "orvCreateLibrary")) creations.push_back(call);
    // The opening parenthesis keeps orvGetKernelProperty calls out of the lookups.
    if (startsWith(call, "orvGetKernel(")) lookups.push_back(call);
  }
  // Checked before the branch, since a skipped element has to be logged whether or not another
  // element matches.
  EXPECT_EQ(log.matching("binary not found").size(), c.badElements);
  if (!c.found) {
    // The handle has no object at all here, unlike a library whose image the plugin refused, which
    // keeps an object holding the error status.
    EXPECT_FALSE(library.getImpl());
    EXPECT_TRUE(creations.empty());
    EXPECT_EQ(device.getLibraries().size(), 0u);
    EXPECT_EQ(log.matching("library not found"),
              std::vector<std::string>{"erro | device     | library not found: " + std::string(c.library)});
    return;
  }
  ASSERT_TRUE(library);
  EXPECT_EQ(library.getImpl()->getId(), 6);
  EXPECT_EQ(library.getImpl()->getSettings(), 0u);
  // Must be an ASSERT, because creations[0] is read next.
  ASSERT_EQ(creations.size(), 1u);
  // The image address differs between runs, so just the text around it is compared. For the first
  // row the call must start with device 0 and end in ", 7, 0)", the image size and the settings.
  EXPECT_TRUE(startsWith(creations[0], "orvCreateLibrary(0, 0x")) << creations[0];
  EXPECT_TRUE(endsWith(creations[0], ", " + std::to_string(c.imageSize) + ", 0)")) << creations[0];
  std::vector<std::string> expectedLookups;
  for (const std::string& kernel : c.kernels) expectedLookups.push_back("orvGetKernel(6, \"" + kernel + "\")");
  EXPECT_EQ(lookups, expectedLookups);
  EXPECT_EQ(library.getKernels().size(), c.kernels.size());
  EXPECT_EQ(device.getLibraries().size(), 1u);
  EXPECT_TRUE(library.getInfo());
  EXPECT_TRUE(log.matching("library not found").empty());
}

// The first field becomes the test's name, so it must be unique and made of letters, digits or
// underscores. huge_unsigned_file_size.json serves two rows: "math" is skipped because its size
// does not fit, while "top" sits exactly on the limit and loads.
INSTANTIATE_TEST_SUITE_P(
    Catalogs, CatalogSearchTest,
    ::testing::Values(
        CatalogCase{
            "SecondOfTwoMatchesWins", "two_matches.json", "math", "x1", true, 7, 0, {"add_second", "mul_second"}},
        CatalogCase{"UnknownName", "two_matches.json", "nope", "x1", false, 0, 0, {}},
        CatalogCase{"OtherArchitecture", "two_matches.json", "math", "x9", false, 0, 0, {}},
        CatalogCase{"NumericNameBeforeAMatchSkipsTheElement", "numeric_name.json", "math", "x1", false, 0, 1, {}},
        CatalogCase{"MissingFileSize", "no_file_size.json", "math", "x1", false, 0, 1, {}},
        CatalogCase{"ImageEndsAtAnEscapedZero", "escaped_zero.json", "math", "x1", true, 2, 0, {}},
        CatalogCase{"FloatFileSizeIsAccepted", "float_file_size.json", "math", "x1", true, 4, 0, {}},
        CatalogCase{"FileSizeBeyondSixtyFourBits", "huge_file_size.json", "math", "x1", false, 0, 1, {}},
        CatalogCase{"UnsignedFileSizeBeyondInt64", "huge_unsigned_file_size.json", "math", "x1", false, 0, 1, {}},
        CatalogCase{"FileSizeAtInt64MaxIsAccepted", "huge_unsigned_file_size.json", "top", "x1", true, 5, 0, {}},
        CatalogCase{"EmptyArchitectureNeverMatches", "empty_architecture.json", "math", "", false, 0, 0, {}}),
    [](const ::testing::TestParamInfo<CatalogCase>& row) { return std::string(row.param.name); });

// Calls the search directly, because the file size does not show in the plugin call. The size
// becomes 12 while the image keeps its four characters, so neither is adjusted to the other.
TEST(CatalogSearch, FloatFileSizeIsTruncated) {
  const orvane::detail::LibraryInfo found =
      orvane::detail::findCatalogLibrary(Info(catalogPath("float_file_size.json")), "math", "x1");
  EXPECT_EQ(found.architecture, "x1");
  EXPECT_EQ(found.image, "abcd");
  EXPECT_EQ(found.fileSize, 12);
}

// INT64_MAX is 9223372036854775807, which a double cannot hold: a detour through one would round
// it up to 2^63, outside the range of int64_t.
TEST(CatalogSearch, FileSizeAtInt64MaxIsKeptExactly) {
  const orvane::detail::LibraryInfo found =
      orvane::detail::findCatalogLibrary(Info(catalogPath("huge_unsigned_file_size.json")), "top", "x1");
  EXPECT_EQ(found.fileSize, INT64_MAX);
}

TEST_F(ScriptedDeviceTest, CatalogThatIsNoCatalogThrowsAndMakesNoLibrary) {
  Device device = makeDevice();
  LogCapture log;
  // Both loads must throw instead of returning an empty library, so a caller can tell an unusable
  // catalog from a name that is not in it.
  EXPECT_ANY_THROW(device.loadLibrary(Info(catalogPath("no_libraries.json")), "math"));
  EXPECT_ANY_THROW(device.loadLibrary(Info(catalogPath("missing.json")), "math"));
  EXPECT_EQ(device.getLibraries().size(), 0u);
  EXPECT_TRUE(log.matching("not found").empty());

  // An empty Info is no error of that kind: it gives an empty handle and the ordinary log line.
  // This has to follow the check above that nothing was logged as not found.
  const Library none = device.loadLibrary(Info(), "math");
  EXPECT_FALSE(none.getImpl());
  EXPECT_EQ(log.matching("library not found"), std::vector<std::string>{"erro | device     | library not found: math"});
}

// Two of these catalogs make a load throw when they are read. Here all three give the same empty
// handle and a single log line, which shows that the missing architecture ends the search first.
TEST_F(ScriptedDeviceTest, DeviceWithoutAnArchitectureNeverReadsTheCatalog) {
  plugin.setStatus(RF_orvGetDeviceProperty, RP_Architecture, ORV_InvalidProperty);
  Device device = makeDevice();
  for (const char* file : {"two_matches.json", "no_libraries.json", "missing.json"}) {
    // A new capture in each round, so that the exact comparison sees the lines of one file.
    LogCapture log;
    const Library none = device.loadLibrary(Info(catalogPath(file)), "math");
    EXPECT_FALSE(none.getImpl()) << file;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"erro | device     | library not found: math"}) << file;
  }
  EXPECT_EQ(device.getLibraries().size(), 0u);
  for (const std::string& call : newCalls()) EXPECT_FALSE(startsWith(call, "orvCreateLibrary")) << call;
}

// A kernel entry and its library; Extra is left open for the deep part.
constexpr const char* kDeepEntry =
    R"({"Name": "math", "Architectures": [{"Name": "x1", "BinaryData": "abc", "FileSize": 3}],
        "Functions": [{"Symbol": "k", "Extra": )";

// Puts the deep value in two places, beside the matching library and inside its kernel's entry,
// since both must be passed over without losing the match.
TEST_F(ScriptedDeviceTest, DeepCatalogsAreSearchedUpToTheLimit) {
  using orvane_test::nestedJson;
  const orvane_test::ScratchDir dir;
  // 1,000 levels in all: a second "Libraries" element of 998, or a kernel's
  // entry holding 995 below the five levels above it.
  const std::string underLibraries = std::string("{\"Libraries\": [") + kDeepEntry + "[]}]}, " + nestedJson(998) + "]}";
  // The five closing characters end the kernel entry, its list, the library, the library list and
  // the root, so 5 + 995 gives the 1,000 levels.
  const std::string underFunctions = std::string("{\"Libraries\": [") + kDeepEntry + nestedJson(995) + "}]}]}";
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateLibrary, 6);
  plugin.setResult(RF_orvGetKernel, 9);
  for (const std::string* text : {&underLibraries, &underFunctions}) {
    LogCapture log;
    const Library library = device.loadLibrary(Info(dir.file("deep.json", *text)), "math");
    ASSERT_TRUE(library);
    ASSERT_EQ(library.getKernels().size(), 1u);
    EXPECT_EQ(library.getKernels()[0].getInfo().getProperty(std::string_view("Symbol")),
              std::optional<orvane::Property>(std::string("k")));
    // The deep element of the library list is itself examined and logged as having no binary, and
    // the match before it still stands. Below a kernel's entry the nesting is just unused data, so
    // nothing is logged.
    EXPECT_EQ(log.matching("binary not found").size(), text == &underLibraries ? 1u : 0u);
    EXPECT_TRUE(log.matching("Failed").empty());
  }

  // Beyond the limit the catalog fails to load, as one that is not JSON
  // does; far beyond it, so this runs in a child.
  const std::string tooDeep = std::string("{\"Libraries\": [") + kDeepEntry + "[]}]}, " + nestedJson(999998) + "]}";
  const std::string file = dir.file("too_deep.json", tooDeep);
  // With the two levels around it the text is 1,000,000 levels deep. The child exits with 0 only
  // if the load threw, the device gained no library and one failure was logged. A crash, such as
  // an exhausted stack, ends the child with another status and fails the check without stopping
  // the test program.
  EXPECT_EXIT(
      {
        LogCapture log;
        const size_t before = device.getLibraries().size();
        bool threw = false;
        try {
          (void)device.loadLibrary(Info(file), "math");
        } catch (const std::exception&) {
          threw = true;
        }
        const bool refused =
            threw && device.getLibraries().size() == before && log.matching("Failed to load").size() == 1u;
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A malformed entry ends the kernel loading but does not undo it: the library stays valid and
// keeps the kernel loaded before that entry.
TEST_F(ScriptedDeviceTest, MalformedFunctionsStopKernelLoading) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateLibrary, 2);
  plugin.setResult(RF_orvGetKernel, 4);
  const Library library = device.loadLibrary(Info(catalogPath("bad_functions.json")), "math");
  ASSERT_TRUE(library);
  ASSERT_EQ(library.getKernels().size(), 1u);
  EXPECT_EQ(log.matching("ERROR loading"),
            std::vector<std::string>{"erro | library    | LibraryImpl: ERROR loading functions"});
  // The kernel keeps its catalog entry.
  const Kernel first = library.getKernels()[0];
  EXPECT_EQ(first.getInfo().getProperty(std::string_view("Symbol")),
            std::optional<orvane::Property>(std::string("first")));
}

// A refused image still gives a library object, whose id is the error status. The handle tests
// false although getImpl() is set, and the device lists it. The lookups then go out with -44 as
// the library id, and the kernels that fail are not listed.
TEST_F(ScriptedDeviceTest, RefusedImageStillLooksUpEveryKernelWithTheFailedId) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateLibrary, ORV_InvalidProgram);
  plugin.setResult(RF_orvGetKernel, ORV_InvalidKernel);
  mark();
  const Library library = device.loadLibrary(Info(catalogPath("two_matches.json")), "math");
  EXPECT_FALSE(library);
  EXPECT_EQ(library.getImpl()->getId(), ORV_InvalidProgram);
  EXPECT_EQ(device.getLibraries().size(), 1u);
  EXPECT_EQ(library.getKernels().size(), 0u);
  EXPECT_EQ(log.matching("not found"),
            (std::vector<std::string>{"erro | library    | getKernel: add_second not found",
                                      "erro | library    | getKernel: mul_second not found"}));
  EXPECT_EQ(newCalls().back(), "orvGetKernel(-44, \"mul_second\")");
}

TEST_F(ScriptedDeviceTest, KernelLookupsAreCachedOnlyWhenFound) {
  LogCapture log;
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateLibraryFromFile, 3);
  Library library = device.createLibrary(std::string("/lib/kernels.so"), 0);
  ASSERT_TRUE(library);
  // A library made from a file has no catalog entry behind it.
  EXPECT_FALSE(library.getInfo());
  mark();

  plugin.setResult(RF_orvGetKernel, ORV_InvalidKernelName);
  EXPECT_FALSE(library.getKernel("missing"));
  EXPECT_FALSE(library.getKernel("missing"));
  // Two misses make two plugin calls and two log lines, so a name that failed once can still be
  // found later.
  EXPECT_EQ(newCalls().size(), 2u);
  EXPECT_EQ(log.matching("getKernel: missing not found").size(), 2u);
  EXPECT_EQ(library.getKernels().size(), 0u);

  plugin.setResult(RF_orvGetKernel, 8);
  const Kernel first = library.getKernel("scale");
  const Kernel second = library.getKernel("scale");
  // One call for two lookups: the second comes from the cache and gives the same kernel.
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvGetKernel(3, \"scale\")"});
  EXPECT_FALSE(first != second);
  EXPECT_EQ(first.getImpl()->getId(), 8);
  EXPECT_EQ(first.getImpl()->getParent(), library.getImpl().get());
  EXPECT_EQ(library.getKernels().size(), 1u);

  // Releasing the children empties the list; the cache keeps the kernel.
  library.getImpl()->releaseChildren();
  EXPECT_EQ(library.getKernels().size(), 0u);
  // A cache hit neither asks the plugin nor puts the kernel back in the list.
  EXPECT_FALSE(library.getKernel("scale") != first);
  EXPECT_EQ(library.getKernels().size(), 0u);
  EXPECT_TRUE(newCalls().empty());
}

TEST_F(ScriptedDeviceTest, LibraryPropertiesAndReleaseGoThroughThePlugin) {
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateLibrary, 5);
  char image[] = "image";
  // The length 5 leaves out the terminating zero of the array.
  Library library = device.createLibrary(image, 5, 9);
  EXPECT_EQ(library.getImpl()->getSettings(), 9u);
  plugin.setResult(RF_orvGetKernel, 1);
  const Kernel kernel = library.getKernel("k");
  plugin.setString(RF_orvGetLibraryProperty, RP_Name, "lib");
  plugin.setString(RF_orvGetKernelProperty, RP_Name, "k");
  EXPECT_EQ(library.getProp<std::string>(RP_Name), "lib");
  EXPECT_EQ(kernel.getProp<std::string>(RP_Name), "k");
  mark();
  library.release();
  EXPECT_EQ(newCalls(), std::vector<std::string>{"orvReleaseLibrary(5)"});
  // The plugin gives the kernel ids back with the library: the kernel is
  // released with it, without a call of its own.
  EXPECT_FALSE(kernel);
  EXPECT_EQ(kernel.getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(kernel.getProperty(RP_Name), std::nullopt) << "no runtime above a released library";
}

TEST_F(ScriptedDeviceTest, LibraryUnderAReleasedDeviceReleasesWithInvalidObject) {
  Device device = makeDevice();
  plugin.setResult(RF_orvCreateLibraryFromFile, 2);
  Library library = device.createLibrary(std::string("k.so"), 0);
  // The temporary shares the device's object, so releasing it also cuts off the library still held
  // here.
  Device(device).release();
  mark();
  EXPECT_EQ(library.getImpl()->releaseAPI(), ORV_InvalidObject);
  // The lookup still returns a kernel object, with the error status as its id, and the plugin is
  // not asked.
  EXPECT_EQ(library.getKernel("k").getImpl()->getId(), ORV_InvalidObject);
  EXPECT_TRUE(newCalls().empty());
}

// Default handles have no object behind them, so each accessor must check for that before using
// it. No device or plugin is needed.
TEST(EmptyLibraryTest, AnswersEmptyWithoutAnObject) {
  Library library;
  EXPECT_FALSE(library.getKernel("k").getImpl());
  EXPECT_EQ(library.getKernels().size(), 0u);
  EXPECT_FALSE(library.getInfo());
  EXPECT_EQ(library.getProperty(RP_Name), std::nullopt);
  Kernel kernel;
  EXPECT_FALSE(kernel.getInfo());
  EXPECT_EQ(kernel.getProperty(RP_Name), std::nullopt);
}

}  // namespace
