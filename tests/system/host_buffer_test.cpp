// The System without runtimes: host buffers and catalogs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "buffer_impl.h"
#include "orvane/system.h"
#include "test_support.h"

using orvane::Buffer;
using orvane::Layout;
using orvane::System;
using orvane_test::LogCapture;

namespace {

// Exercises a System that finds no runtimes: lookups of a runtime give empty handles, while host
// buffers and catalogs still work. Tests take the System from getSystem(), create objects through
// it, and compare the handles they get back with the System's own lists. List sizes and ids are
// checked against a count or id read earlier in the same test, so entries already listed do not
// upset them. Released and failed objects stay listed until the list grows and drops the released
// ones.
TEST(NoRuntimeTest, UnsetPathAndNoDefaultFolderGiveNoRuntimes) {
  System system = orvane::getSystem();
  EXPECT_EQ(system.getRuntimes().size(), 0u);
  EXPECT_FALSE(system.getRuntime("cpu").getImpl());
  EXPECT_FALSE(system.getRuntime(0).getImpl());
}

TEST(HostBufferTest, IdsArePositionsAndTheDataTypeComesFromTheSettings) {
  System system = orvane::getSystem();
  // The first new id equals the size of the list at this point, so ids are expected as offsets
  // from it.
  const size_t before = system.getBuffers().size();
  unsigned long long dims[] = {3};
  int host[3] = {};
  // The layout names no data type (0), so the settings value 8 becomes the type and the stored
  // settings read 0. Three elements of 4 bytes give the 12 bytes checked below.
  const Buffer untyped = system.createBuffer(Layout(dims, 1, 0), host, 8);
  // Here the layout already has a type, F32, which wins over the 8 in the settings.
  const Buffer typed = system.createBuffer(Layout(dims, 1, ORV_DataType_F32), host, 8);
  const Buffer third = system.createBuffer(Layout(nullptr, 0, 0), nullptr, 0);
  EXPECT_EQ(untyped.getImpl()->getId(), static_cast<int>(before));
  EXPECT_EQ(typed.getImpl()->getId(), static_cast<int>(before) + 1);
  EXPECT_EQ(third.getImpl()->getId(), static_cast<int>(before) + 2);
  EXPECT_EQ(untyped.getLayout().data_type, 8u);
  EXPECT_EQ(untyped.getImpl()->getSettings(), 0u);
  EXPECT_EQ(untyped.getSizeBytes(), 12u);
  EXPECT_EQ(untyped.getImpl()->getVoidData(), host);
  EXPECT_EQ(typed.getLayout().data_type, 1u);
  EXPECT_EQ(system.getBuffers().size(), before + 3);
}

TEST(HostBufferTest, CopyFailsFillDoesNothingReleaseSucceeds) {
  LogCapture log;
  System system = orvane::getSystem();
  unsigned long long dims[] = {2};
  int host[2] = {1, 2};
  Buffer buffer = system.createBuffer(Layout(dims, 1, ORV_DataType_I32), host, 0);
  int out[2] = {};
  // Direction 0 copies to the host and 1 from it. Both are refused, which gives the two equal
  // error lines expected at the end.
  EXPECT_EQ(buffer.copy(out, 0), ORV_InvalidDevice);
  EXPECT_EQ(buffer.copy(host, 1), ORV_InvalidDevice);
  int pattern = 7;
  // Fill reports success yet leaves the memory alone: host[0] is still 1, not 7. Its log line
  // shows the buffer's size, 2 * 4 = 8 bytes, not the pattern's 4.
  EXPECT_EQ(buffer.fill(&pattern, 4), ORV_Success);
  EXPECT_EQ(host[0], 1);
  EXPECT_EQ(buffer.getDataPtr(), nullptr);
  EXPECT_EQ(buffer.getProperty(RP_Value), std::nullopt);
  EXPECT_EQ(buffer.getProp<std::string>(RP_Type), "buffer");
  EXPECT_EQ(buffer.getImpl()->releaseAPI(), ORV_Success);
  EXPECT_EQ(log.matching("copyData"),
            std::vector<std::string>(2, "erro | buffer     | copyData: not supported on host"));
  EXPECT_EQ(log.matching("fillData"), std::vector<std::string>{"info | buffer     | fillData: on host: 8"});
}

TEST(HostBufferTest, RecordsThatCannotBeSizedAreRefused) {
  System system = orvane::getSystem();
  orv_buffer_layout nine{};
  nine.rank = 9;
  const size_t before = system.getBuffers().size();
  const Buffer buffer = system.createBuffer(Layout(nine), nullptr, 1);
  // The refused buffer's id is the error status, but it still takes a place in the list, so the
  // next buffer gets before + 1 rather than before.
  EXPECT_EQ(buffer.getImpl()->getId(), ORV_InvalidArgValue);
  EXPECT_EQ(system.getBuffers().size(), before + 1);
  EXPECT_EQ(system.createBuffer(Layout(nullptr, 0, 1), nullptr, 0).getImpl()->getId(), static_cast<int>(before) + 1);
}

TEST(HostBufferTest, ReleasedBufferStaysListedAndNoIdIsGivenTwice) {
  System system = orvane::getSystem();
  const orvane::Objects<Buffer> view = system.getBuffers();
  const size_t before = view.size();
  std::vector<Buffer> made;
  for (int i = 0; i < 3; ++i) made.push_back(system.createBuffer(Layout(nullptr, 0, 1), nullptr, 0));
  const int first = made[0].getImpl()->getId();
  // Copies share one object, so releasing made[1] also turns this handle false and its id into
  // ORV_InvalidObject.
  const Buffer copy = made[1];
  made[1].release();
  ASSERT_EQ(view.size(), before + 3) << "a release leaves the entry where it is";
  EXPECT_EQ(view[static_cast<int>(before) + 1], copy);
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.getImpl()->getId(), ORV_InvalidObject);
  // The id is the place in creation order, failed creations included.
  orv_buffer_layout nine{};
  nine.rank = 9;
  Buffer failed = system.createBuffer(Layout(nine), nullptr, 1);
  failed.release();
  EXPECT_EQ(view.size(), before + 4) << "a failed creation stays listed";
  made.push_back(system.createBuffer(Layout(nullptr, 0, 1), nullptr, 0));
  EXPECT_EQ(made[2].getImpl()->getId(), first + 2);
  // The failed creation used up first + 3, so this buffer gets first + 4.
  EXPECT_EQ(made[3].getImpl()->getId(), first + 4);
  // Released buffers dropped from the list do not give their ids back.
  for (int i = 0; i < 100; ++i) system.createBuffer(Layout(nullptr, 0, 1), nullptr, 0).release();
  // Without any dropping the list would now hold before + 5 + 100 entries.
  EXPECT_LT(view.size(), before + 100);
  // The hundred released buffers took first + 5 to first + 104. The next id goes on from there
  // although the list is shorter, so an id can no longer be read as a list index.
  EXPECT_EQ(system.createBuffer(Layout(nullptr, 0, 1), nullptr, 0).getImpl()->getId(), first + 105);
}

TEST(CatalogTest, ReleasedCatalogStaysListedUntilTheListGrows) {
  System system = orvane::getSystem();
  const orvane::Objects<orvane::Info> view = system.getCatalogs();
  const std::string path = std::string(ORVANE_TEST_FIXTURES) + "/catalogs/does_not_exist.json";
  // Made live first, so that the list drops released catalogs only once
  // they are as many as these.
  std::vector<orvane::Info> live;
  while (view.size() < 4) live.push_back(system.loadCatalog(path));
  const size_t before = view.size();
  orvane::Info first = system.loadCatalog(path);
  const orvane::Info second = system.loadCatalog(path);
  const orvane::Info copy = first;
  first.release();
  EXPECT_FALSE(first);
  ASSERT_EQ(view.size(), before + 2);
  EXPECT_EQ(view[static_cast<int>(before)], copy);
  EXPECT_TRUE(copy) << "an Info has no id: a copy keeps its document";
  // Releasing a temporary handle leaves the list as it is, and copy still refers to the entry.
  orvane::Info(copy).release();
  // Info objects outside the list are in no list.
  orvane::Info(std::string("elsewhere.json")).release();
  // Released through the list's own element.
  (*view.getList())[before + 1].release();
  EXPECT_EQ(view.size(), before + 2);
  // Growing drops released entries only once they are as many as the live.
  const orvane::Info third = system.loadCatalog(path);
  // Two entries are released by now and at least four are live, so this growth drops nothing.
  EXPECT_EQ(view.size(), before + 3);
  // With four live entries at the start, third makes five. After three of these releases there are
  // five released entries too, so the next load drops them.
  for (int i = 0; i < 4; ++i) system.loadCatalog(path).release();
  const orvane::Info last = system.loadCatalog(path);
  // The live entries are the first ones, third and last, before + 2 in all, and the released ones
  // may not outnumber them.
  EXPECT_LE(view.size(), 2 * (before + 2));
  EXPECT_EQ(view[static_cast<int>(view.size()) - 1], last);
  EXPECT_TRUE(std::find(view.begin(), view.end(), copy) == view.end()) << "dropped";
  EXPECT_TRUE(std::find(view.begin(), view.end(), third) != view.end());
}

TEST(CatalogTest, MissingCatalogIsListedAndFailsAtItsFirstQuery) {
  LogCapture log;
  System system = orvane::getSystem();
  const std::string path = std::string(ORVANE_TEST_FIXTURES) + "/catalogs/does_not_exist.json";
  const orvane::Info catalog = system.loadCatalog(path);
  // Loading does not open the file, so the handle is valid and nothing is logged until the first
  // query below.
  ASSERT_TRUE(catalog);
  ASSERT_GE(system.getCatalogs().size(), 1u);
  EXPECT_FALSE(system.getCatalogs()[static_cast<int>(system.getCatalogs().size()) - 1] != catalog);
  EXPECT_TRUE(log.matching("Failed to load").empty());
  EXPECT_EQ(catalog.getProperty(RP_Name), std::nullopt);
  EXPECT_EQ(log.matching("Failed to load").size(), 1u);
}

}  // namespace
