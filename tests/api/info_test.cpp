// JSON property trees: lazy loading, lookup by key and by path, nodes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/info.h"
#include "test_support.h"

using orvane::Info;
using orvane::Property;
using orvane_test::LogCapture;
using orvane_test::ScratchDir;
using Path = std::vector<std::string_view>;
using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;

namespace {

// Three members of three kinds: a string, an integer and an array. The rows that read it derive
// their values from here: {"Cores", "Size"} is the element count 2, {"Cores", "1"} is 8, and
// "Keys" comes back in name order (Cores, Name, Size), not in the order of this text.
constexpr const char* kSmall = R"({"Name": "x", "Size": 3, "Cores": [4, 8]})";

// Pairs names with values of another kind. Where a name is a known property, the kind of the
// property wins: "Value" is -2.9 here and reads as the integer -2, while "MaxPower" is 7 and reads
// as 7.0. For names such as "Flag" and "Ratio" the JSON value itself decides. "Top" and "Bottom"
// are the int64 limits, and "TwoTo63" is one above the upper limit.
constexpr const char* kWide = R"({
  "Flag": true, "Ratio": 2.75, "Text": "t",
  "Count": 1e300, "ID": -1e300, "Value": -2.9, "Rank": true, "MaxPower": 7, "Description": 5,
  "Nested": {"Inner": {"Depth": 7}}, "Empty": {}, "None": null, "Big": 18446744073709551615,
  "TwoTo63": 9223372036854775808, "Top": 9223372036854775807, "Bottom": -9223372036854775808,
  "Objects": [{"Name": "a"}, {"Name": "b"}], "Grid": [[1, 2], [3]]
})";

// One lookup and its two visible results, the returned value and the log. An empty expected value
// with an empty logged segment means the query quietly found nothing; with a segment it means the
// path itself was at fault.
struct LookupCase {
  const char* name;
  const char* document;
  // Holds views, not text, so the segments must point to storage that outlives the row; string
  // literals do.
  Path path;
  std::optional<Property> expected;
  std::string logged;  // the first segment named by the error line; empty for none
};
// GoogleTest finds this overload by argument lookup and prints the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const LookupCase& row, std::ostream* out) { *out << row.name; }

// An array index past the end is silent when it is the last segment ("5"), but a step beyond it is
// an error: {"Cores", "7", "Depth"} logs "Cores", the first segment, not "Depth". Numbers too
// large for an index must not wrap: 4294967297 is 2^32 + 1 and would become element 1 if cut to 32
// bits. Segments that contain a zero byte are built with an explicit length, since a view made
// from a plain literal would end at that byte.
std::vector<LookupCase> lookupCases() {
  return {
      {"StringMember", kSmall, {"Name"}, Property(std::string("x")), ""},
      {"IntegerMember", kSmall, {"Size"}, Property(int64_t{3}), ""},
      {"ArraySize", kSmall, {"Cores", "Size"}, Property(int64_t{2}), ""},
      {"ArrayElementByNumber", kSmall, {"Cores", "1"}, Property(int64_t{8}), ""},
      {"ArrayElementByEmptySegment", kSmall, {"Cores", ""}, Property(int64_t{4}), ""},
      {"NumberWithLeadingBlank", kSmall, {"Cores", " 1"}, Property(int64_t{8}), ""},
      {"NumberWithSign", kSmall, {"Cores", "+1"}, Property(int64_t{8}), ""},
      {"IndexPastTheEnd", kSmall, {"Cores", "5"}, std::nullopt, ""},
      {"ArrayItself", kSmall, {"Cores"}, std::nullopt, ""},
      {"Keys", kSmall, {"Keys"}, Property(Strings{"Cores", "Name", "Size"}), ""},
      {"MissingMember", kSmall, {"Vendor"}, std::nullopt, "Vendor"},
      {"PropertyNameAsIndex", kSmall, {"Cores", "Name"}, std::nullopt, "Cores"},
      {"NegativeIndex", kSmall, {"Cores", "-1"}, std::nullopt, "Cores"},
      {"NumberWithTrailingText", kSmall, {"Cores", "1x"}, std::nullopt, "Cores"},
      {"NumberWithTrailingBlank", kSmall, {"Cores", "1 "}, std::nullopt, "Cores"},
      {"NumberBeforeAZero", kSmall, {"Cores", std::string_view("1\0x", 3)}, std::nullopt, "Cores"},
      {"IntegerUnderANameWithAZero", R"({"Name\u0000": 5})", {std::string_view("Name\0", 5)}, Property(int64_t{5}), ""},
      {"IndexAbove32Bits", kSmall, {"Cores", "4294967297"}, std::nullopt, "Cores"},
      {"IndexJustAbove32Bits", kSmall, {"Cores", "2147483648"}, std::nullopt, "Cores"},
      {"IndexAbove64Bits", kSmall, {"Cores", "99999999999999999999"}, std::nullopt, "Cores"},
      {"MemberOfAString", kSmall, {"Name", "Size"}, std::nullopt, "Name"},
      {"MemberOfANullPastTheEnd", kSmall, {"Cores", "7", "Depth"}, std::nullopt, "Cores"},
      {"EmptyPath", kSmall, {}, std::nullopt, ""},
      {"BooleanWithoutPropertyName", kWide, {"Flag"}, Property(int64_t{1}), ""},
      {"FloatWithoutPropertyName", kWide, {"Ratio"}, Property(2.75), ""},
      {"FloatOfAnIntegerPropertyTruncates", kWide, {"Value"}, Property(int64_t{-2}), ""},
      {"HugeFloatSaturates", kWide, {"Count"}, Property(int64_t{INT64_MAX}), ""},
      {"HugeNegativeFloatSaturates", kWide, {"ID"}, Property(int64_t{INT64_MIN}), ""},
      {"LargestUnsignedSaturates", kWide, {"Big"}, Property(int64_t{INT64_MAX}), ""},
      {"TwoToThe63Saturates", kWide, {"TwoTo63"}, Property(int64_t{INT64_MAX}), ""},
      {"Int64MaxIsExact", kWide, {"Top"}, Property(int64_t{INT64_MAX}), ""},
      {"Int64MinIsExact", kWide, {"Bottom"}, Property(int64_t{INT64_MIN}), ""},
      {"BooleanOfAnIntegerProperty", kWide, {"Rank"}, Property(int64_t{1}), ""},
      {"IntegerOfAFloatProperty", kWide, {"MaxPower"}, Property(7.0), ""},
      {"NumberOfAStringProperty", kWide, {"Description"}, std::nullopt, "Description"},
      {"NestedMember", kWide, {"Nested", "Inner", "Depth"}, Property(int64_t{7}), ""},
      {"MemberOfAnArrayElement", kWide, {"Objects", "1", "Name"}, Property(std::string("b")), ""},
      {"KeysOfANestedObject", kWide, {"Nested", "Keys"}, Property(Strings{"Inner"}), ""},
      {"KeysOfAnEmptyObject", kWide, {"Empty", "Keys"}, Property(Strings{}), ""},
      {"KeysOfAnArrayIsAnIndex", kWide, {"Objects", "Keys"}, std::nullopt, ""},
      {"ObjectIsNotAValue", kWide, {"Nested"}, std::nullopt, ""},
      {"NullIsNotAValue", kWide, {"None"}, std::nullopt, ""},
      {"ArrayOfArrays", kWide, {"Grid"}, std::nullopt, ""},
      {"ElementOfAnArrayOfArrays", kWide, {"Grid", "1", "0"}, Property(int64_t{3}), ""},
  };
}

class InfoLookup : public ::testing::TestWithParam<LookupCase> {
 protected:
  ScratchDir dir;
};

// The value and the log are checked together for each row, so a lookup that returns the right
// value but adds or drops an error line still fails.
TEST_P(InfoLookup, FindsTheValueOrLogsTheFirstSegment) {
  const LookupCase& row = GetParam();
  const std::string file = dir.file("doc.json", row.document);
  Info info(file);
  info.getNode({});  // loads the document before the log is captured
  // The text form of the whole document, compared again after the query. A lookup that inserted a
  // null member for a missing name would change it.
  const std::string before = info.getNode({})->value.dump();
  LogCapture log;
  EXPECT_EQ(info.getProperty(row.path), row.expected);
  // At most one line is expected, whatever the length of the path, and it names the first segment
  // only.
  const Strings expectedLines =
      row.logged.empty() ? Strings{} : Strings{"erro | info       | Properties.getProp - " + row.logged};
  EXPECT_EQ(log.lines(), expectedLines);
  EXPECT_EQ(info.getNode({})->value.dump(), before) << "a query never changes the document";
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InfoLookup, ::testing::ValuesIn(lookupCases()),
                         [](const auto& row) { return std::string(row.param.name); });

class InfoTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(InfoTest, KeyAndPropertyFormsReadTheSameMember) {
  Info info(dir.file("doc.json", kSmall));
  EXPECT_EQ(info.getProperty(std::string_view("Name")), Property(std::string("x")));
  EXPECT_EQ(info.getProperty(RP_Name), Property(std::string("x")));
  EXPECT_EQ(info.getProperty(RP_Size), Property(int64_t{3}));
  // Capture starts after the queries above have loaded the file, so the load line is not among the
  // lines compared below.
  LogCapture log;
  EXPECT_FALSE(info.getProperty(RP_Vendor));
  EXPECT_EQ(log.lines(), Strings{"erro | info       | Properties.getProp - Vendor"});
}

// The counterpart of getProperty for bad paths: getNode reports them by exception, where
// getProperty logs a line and returns nothing.
TEST_F(InfoTest, GetNodeWalksTheWholePathAndThrowsLookupErrors) {
  Info info(dir.file("doc.json", kSmall));
  EXPECT_EQ(info.getNode({})->value, nlohmann::json::parse(kSmall));
  EXPECT_EQ(info.getNode({"Cores"})->value, nlohmann::json::parse("[4, 8]"));
  // An index past the end is not a lookup error here: it yields a node that holds null.
  EXPECT_TRUE(info.getNode({"Cores", "7"})->value.is_null());
  EXPECT_THROW(info.getNode({"Missing"}), nlohmann::json::out_of_range);
  EXPECT_THROW(info.getNode({"Cores", "x"}), nlohmann::json::out_of_range);
  EXPECT_THROW(info.getNode({"Cores", "-1"}), nlohmann::json::out_of_range);
  // A segment is read whole: text after a zero is part of it.
  EXPECT_THROW(info.getNode({"Cores", std::string_view("1\0x", 3)}), nlohmann::json::out_of_range);
  EXPECT_THROW(info.getNode({"Cores", std::string_view("Name\0x", 6)}), nlohmann::json::out_of_range);
  // The exception type depends on where the walk stops. A missing member or a malformed index is
  // out_of_range; a step into a string, which has no members, is a type_error.
  EXPECT_THROW(info.getNode({"Name", "x"}), nlohmann::json::type_error);
  // Non-const operator[] of nlohmann::json inserts what it does not find, so the failed lookups
  // above would show up here if the walk used it on the shared document.
  EXPECT_EQ(info.getNode({})->value, nlohmann::json::parse(kSmall)) << "nothing grew";
}

// A failed load is remembered. The second query does not try the file again, yet it still logs its
// own lookup error.
TEST_F(InfoTest, MissingFileFailsOnceAtTheFirstQuery) {
  const std::string missing = dir.str() + "/missing.json";
  LogCapture log;
  Info info(missing);
  EXPECT_TRUE(info) << "an Info with a document holder is true";
  EXPECT_TRUE(log.lines().empty()) << "construction reads nothing";
  EXPECT_FALSE(info.getProperty(std::string_view("Name")));
  EXPECT_FALSE(info.getProperty(std::string_view("Name")));
  // Two queries give three lines: one for the load and one for each lookup.
  EXPECT_EQ(log.lines(), (Strings{
                             "erro | info       | Failed to load " + missing,
                             "erro | info       | Properties.getProp - Name",
                             "erro | info       | Properties.getProp - Name",
                         }));
  // After a failed load the document is null, so the empty path succeeds, while a path with a
  // segment has nothing to step into and throws.
  EXPECT_TRUE(info.getNode({})->value.is_null());
  EXPECT_THROW(info.getNode({"Name"}), nlohmann::json::exception);
}

// The load takes strict JSON that fills the whole file. The last two texts cover an empty file and
// an object that is never closed.
TEST_F(InfoTest, TextAfterTheValueOrACommentFailsTheLoad) {
  for (const char* text : {R"({"Name": "x"} trailing)", R"({"Name": /* note */ "x"})", "", "{"}) {
    // The same name serves all four texts; each round makes its own Info, so nothing loaded
    // earlier is reused.
    const std::string file = dir.file("bad.json", text);
    LogCapture log;
    Info info(file);
    EXPECT_FALSE(info.getProperty(std::string_view("Name"))) << text;
    EXPECT_EQ(log.matching("Failed to load").size(), 1u) << text;
  }
}

// Levels of arrays and objects, counted from the outermost value.
size_t depthOf(const nlohmann::json& value) {
  size_t levels = 0;
  // Follows the first child only, which gives the true depth just for documents with a single
  // branch, such as those built here. For example {"Deep":[[]]} counts 3: the object, the outer
  // array and the inner one.
  for (const nlohmann::json* node = &value; node->is_structured(); node = &*node->begin()) {
    ++levels;
    // An empty container still counts as a level, but its begin() must not be dereferenced, so the
    // walk stops before the loop step.
    if (node->empty()) break;
  }
  return levels;
}

// Tries both kinds of nesting on each side of the limit: 1024 levels load, 1025 fail the load with
// the same log line and null document as malformed text.
TEST_F(InfoTest, NestingBeyondTheLimitFailsTheLoadLikeBadJson) {
  ASSERT_EQ(Info::kMaxDepth, 1024);
  for (const bool objects : {false, true}) {
    for (const size_t levels : {1000u, 1024u, 1025u}) {
      // The enclosing object is itself a level, so the nested value gets one fewer: for 1024
      // levels, 1023 lie inside "Deep".
      const std::string file = dir.file("deep.json", "{\"Deep\":" + orvane_test::nestedJson(levels - 1, objects) + "}");
      LogCapture log;
      const Info info(file);
      const std::optional<Info::Node> root = info.getNode({});
      // Refers into root, so root has to stay alive as long as this name is used.
      const nlohmann::json& document = root->value;
      if (levels <= 1024) {
        EXPECT_EQ(depthOf(document), levels) << levels;
        EXPECT_EQ(depthOf(info.getNode({"Deep"})->value), levels - 1) << "a copy of the deepest allowed node";
        EXPECT_TRUE(log.matching("Failed").empty()) << levels;
      } else {
        EXPECT_TRUE(document.is_null()) << levels;
        EXPECT_EQ(log.matching("Failed to load"), Strings{"erro | info       | Failed to load " + file}) << levels;
        EXPECT_THROW(info.getNode({"Deep"}), nlohmann::json::exception);
      }
    }
  }
}

// Far past any stack: checked in a child process.
TEST_F(InfoTest, MillionLevelsAreRefusedWithoutExhaustingTheStack) {
  // Written in the parent process; the child only has to load it.
  const std::string file = dir.file("deep.json", "{\"Deep\":" + orvane_test::nestedJson(1000000) + "}");
  // A stack overflow would kill the child by a signal, which does not satisfy ExitedWithCode(0).
  // The child leaves through _Exit so that its result does not depend on destructors or exit
  // handlers. Zero needs both signs of refusal: a null document and no value for a path into it.
  EXPECT_EXIT(
      {
        const Info info(file);
        const bool refused = info.getNode({})->value.is_null() && !info.getProperty({"Deep", "Size"});
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InfoTest, CopiesShareOneLoad) {
  const std::string file = dir.file("doc.json", kSmall);
  LogCapture log;
  Info first(file);
  // Copied before anything is loaded, so the later load has to reach both through the document
  // holder they share.
  Info second = first;
  EXPECT_EQ(first.getProp<std::string>(RP_Name), "x");
  EXPECT_EQ(second.getProp<int64_t>(RP_Size), 3);
  // The size in the line is the number of top-level members. A second load, or a lookup error,
  // would add a line and fail the comparison.
  EXPECT_EQ(log.lines(), Strings{"info | info       | Loaded json from " + file + " - size: 3"});
}

// Eight threads race for the first query. All must see the finished document, and only one may
// read the file.
TEST_F(InfoTest, ConcurrentFirstQueriesLoadOnce) {
  const std::string file = dir.file("doc.json", kSmall);
  LogCapture log;
  Info info(file);
  std::vector<std::thread> threads;
  // Each thread captures its own copy of the Info, so the load has to be guarded in the shared
  // holder, not in the handle.
  for (int i = 0; i < 8; ++i) threads.emplace_back([info] { EXPECT_EQ(info.getProp<std::string>(RP_Name), "x"); });
  // Every thread must have ended before the lines are counted, and a joinable std::thread that is
  // destroyed ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(log.matching("Loaded json").size(), 1u);
}

TEST_F(InfoTest, InfoFromANodeNeedsNoFile) {
  LogCapture log;
  Info::Node node{nlohmann::json::parse(kSmall)};
  Info info(node);
  // The size is logged at construction, as the document is already there and no load will follow.
  EXPECT_EQ(log.lines(), Strings{"info | info       | JSON size: 3"});
  EXPECT_EQ(info.getProperty({"Cores", "Size"}), Property(int64_t{2}));
  node.value["Name"] = "changed";
  EXPECT_EQ(info.getProp<std::string>(RP_Name), "x") << "the Info holds its own copy";
  EXPECT_EQ(log.lines().size(), 1u) << "no load line for a node";
}

// Unlike an Info for a missing file, a default one has no document holder: it is false, logs
// nothing, and getNode returns no node even for a path that would otherwise throw.
TEST_F(InfoTest, EmptyInfoGivesNothingSilently) {
  LogCapture log;
  Info empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.getProperty(RP_Name));
  EXPECT_FALSE(empty.getProperty(std::string_view("Name")));
  EXPECT_FALSE(empty.getProperty(Path{"a", "b"}));
  EXPECT_FALSE(empty.getNode({}));
  EXPECT_FALSE(empty.getNode({"a"}));
  EXPECT_TRUE(log.lines().empty());
}

// The string view form never throws: a number, a missing name, an array and a null node all give
// an empty view. An empty result therefore does not tell an empty string from an absent one.
TEST(InfoNode, StringMemberView) {
  // Named rather than temporary, because a string_view does not own the text it shows.
  const Info::Node node{nlohmann::json::parse(R"({"Name": "x", "Size": 3})")};
  EXPECT_EQ(node.get<std::string_view>("Name"), "x");
  EXPECT_EQ(node.get<std::string_view>("Size"), "");
  EXPECT_EQ(node.get<std::string_view>("Missing"), "");
  EXPECT_EQ(Info::Node{nlohmann::json::parse("[1]")}.get<std::string_view>("Name"), "");
  EXPECT_EQ(Info::Node{}.get<std::string_view>("Name"), "");
}

}  // namespace
