// Each case runs the probe in a fresh process: the loggers read the
// environment once, when they are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <unistd.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "orvane/log.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Binary mode keeps each byte as written. A file that cannot be opened reads as an empty string,
// so a comparison with "" does not tell a missing file from an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, so each probe run overwrites the output files of the one before.
std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "orvane_log_" + std::to_string(::getpid()) + "_" + name;
}

struct ProbeOutput {
  std::string out, err;
};

// Starts the probe with nothing but the given variables, so settings of the calling shell cannot
// change a result. Values stand in single quotes, which keeps the blank in " 5x" but means that a
// value must not contain a single quote itself.
ProbeOutput runProbe(const Env& env, const std::string& arguments = "") {
  std::string command = "env -i";
  for (const auto& [key, value] : env) command += " " + key + "='" + value + "'";
  const std::string out = scratch("stdout"), err = scratch("stderr");
  command += std::string(" ") + LOG_PROBE + " " + arguments + " >" + out + " 2>" + err;
  // The probe exits with 2 when its plugin cannot be loaded. The check does not stop the test, so
  // the outputs are still read and compared.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {readFile(out), readFile(err)};
}

// For files written by two loggers, where the order between the loggers is not fixed: sorting
// compares which lines are there, and how often, but not their order.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string one; std::getline(in, one);) lines.push_back(one);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Timestamps vary; everything else is compared byte for byte.
std::string withoutTimestamps(const std::string& text) {
  // A stamp of any other shape, such as one without exactly three decimals, stays in the text and
  // makes the comparison fail, so the format is tested too.
  static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\])");
  return std::regex_replace(text, stamp, "[T]");
}

// These strings are built at program start in the order they stand in the file. They must stay
// above kWarnAndAbove, whose initial value already calls line() and uses them.
const std::string kHead = "\033[38;5;19m[T]\033[38;5;0m ";
std::string line(const char* level, const std::string& column, const std::string& message) {
  return kHead + level + " | " + column + " | \033[40m\033[97m" + message + "\033[0m\n";
}
const std::string kGrey = "\033[90m", kBlue = "\033[34m", kReset = "\033[0m";

// The four probe lines, columns coloured or plain.
std::string allLines(bool coloured) {
  // Host columns are 10 wide, which cuts device_info to device_inf; plugin columns are 20 wide and
  // carry a prefix. Only the column's colour depends on the flag: the escapes around the stamp and
  // the message are there either way.
  auto host = [&](const std::string& text) { return coloured ? kGrey + text + kReset : text; };
  auto plugin = [&](const std::string& text) { return coloured ? kBlue + text + kReset : text; };
  return line("info", host("device_inf"), "host 1") + line("warn", host("buffer    "), "careful") +
         line("info", plugin("orv-api:cpu_rt      "), "plugin 1") +
         line("erro", plugin("orv-api:cpu_rt      "), "broken");
}

struct ConsoleCase {
  const char* name;
  Env env;
  std::string out;
  // Messages formatted by the host, a plus sign, then those formatted by the plugin, as the probe
  // prints them. "0+0" shows that a suppressed line is not even formatted.
  const char* formatted;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class LoggerConsole : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(LoggerConsole, WritesExactly) {
  const ConsoleCase& c = GetParam();
  const ProbeOutput run = runProbe(c.env);
  EXPECT_EQ(withoutTimestamps(run.out), c.out);
  // Compared whole, so a single extra complaint on stderr fails the case.
  EXPECT_EQ(run.err, std::string("formatted=") + c.formatted + "\n");
}

const std::string kWarnAndAbove = line("warn", kGrey + "buffer    " + kReset, "careful") +
                                  line("erro", kBlue + "orv-api:cpu_rt      " + kReset, "broken");

// The enable value is read as a leading number, and anything but zero switches logging on: " 5x"
// does, "yes" does not. The level is stricter: digits only, or a known name in any case, so "+3",
// " 3" and "verbose" silence everything, as do numbers from 6 up. An empty level, file or NO_COLOR
// acts as if unset. Level 3 drops the two info lines, the only ones that are counted, hence "0+0"
// although two lines are written.
INSTANTIATE_TEST_SUITE_P(
    Environment, LoggerConsole,
    ::testing::Values(
        ConsoleCase{"Unset", {}, "", "0+0"}, ConsoleCase{"EnableEmpty", {{"ORVANE_LOG_ENABLE", ""}}, "", "0+0"},
        ConsoleCase{"EnableZero", {{"ORVANE_LOG_ENABLE", "0"}}, "", "0+0"},
        ConsoleCase{"EnableText", {{"ORVANE_LOG_ENABLE", "yes"}}, "", "0+0"},
        ConsoleCase{"EnableOne", {{"ORVANE_LOG_ENABLE", "1"}}, allLines(true), "1+1"},
        ConsoleCase{"EnableMinusOne", {{"ORVANE_LOG_ENABLE", "-1"}}, allLines(true), "1+1"},
        ConsoleCase{"EnableBlankFive", {{"ORVANE_LOG_ENABLE", " 5x"}}, allLines(true), "1+1"},
        ConsoleCase{"EnableOutOfRange", {{"ORVANE_LOG_ENABLE", "99999999999999999999999"}}, allLines(true), "1+1"},
        ConsoleCase{
            "EmptyFileMeansConsole", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_FILE", ""}}, allLines(true), "1+1"},
        ConsoleCase{"NoColor", {{"ORVANE_LOG_ENABLE", "1"}, {"NO_COLOR", "1"}}, allLines(false), "1+1"},
        ConsoleCase{"NoColorEmpty", {{"ORVANE_LOG_ENABLE", "1"}, {"NO_COLOR", ""}}, allLines(true), "1+1"},
        ConsoleCase{"LevelEmpty", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", ""}}, allLines(true), "1+1"},
        ConsoleCase{"LevelThree", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "3"}}, kWarnAndAbove, "0+0"},
        ConsoleCase{
            "LevelNameMixedCase", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "WaRn"}}, kWarnAndAbove, "0+0"},
        ConsoleCase{
            "LevelWarning", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "WARNING"}}, kWarnAndAbove, "0+0"},
        ConsoleCase{"LevelErr",
                    {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "err"}},
                    line("erro", kBlue + "orv-api:cpu_rt      " + kReset, "broken"),
                    "0+0"},
        ConsoleCase{"LevelInfoName", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "Info"}}, allLines(true), "1+1"},
        ConsoleCase{"LevelOffNumber", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "06"}}, "", "0+0"},
        ConsoleCase{"LevelSeven", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "7"}}, "", "0+0"},
        ConsoleCase{"LevelTen", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "10"}}, "", "0+0"},
        ConsoleCase{"LevelHuge", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "99999999999999999999"}}, "", "0+0"},
        ConsoleCase{"LevelSigned", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "+3"}}, "", "0+0"},
        ConsoleCase{"LevelBlank", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", " 3"}}, "", "0+0"},
        ConsoleCase{"LevelUnknownName", {{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_LEVEL", "verbose"}}, "", "0+0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoggerFile, AppendsWithoutColumnColours) {
  const std::string path = scratch("file.log");
  {
    // The block closes the stream, so the line is in the file before the probe opens it.
    std::ofstream earlier(path, std::ios::trunc);
    earlier << "earlier line\n";
  }
  const ProbeOutput run = runProbe({{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_FILE", path}});
  EXPECT_EQ(run.out, "");
  // Two independent loggers share the file; each flushes its own lines in order.
  EXPECT_EQ(sortedLines(withoutTimestamps(readFile(path))), sortedLines("earlier line\n" + allLines(false)));
  // Sorting lost the positions, so this checks separately that the old line is still first and the
  // new ones were appended.
  EXPECT_EQ(readFile(path).rfind("earlier line\n", 0), 0u);
  std::remove(path.c_str());
}

// Both libraries append to one file; each line must reach it whole.
TEST(LoggerFile, LinesOfTwoLoggersStayWhole) {
  const std::string path = scratch("shared.log");
  // The loggers append, so a file left under this name would add lines that are not expected.
  std::remove(path.c_str());
  constexpr int kRounds = 400;
  // The argument switches the probe to its alternating mode: 400 rounds of one host and one plugin
  // line, 800 lines in all.
  runProbe({{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_FILE", path}}, std::to_string(kRounds));
  std::string expected;
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = " line " + std::to_string(round) + " of a length that fills buffers quickly";
    expected += line("info", "runtime   ", "host" + text) + line("info", "orv-api:cpu_rt      ", "plugin" + text);
  }
  // A line torn apart or mixed with another matches no expected line, so it shows even after
  // sorting.
  EXPECT_EQ(sortedLines(withoutTimestamps(readFile(path))), sortedLines(expected));
  std::remove(path.c_str());
}

TEST(LoggerFile, UnwritablePathIsReportedOncePerLibraryThenSilent) {
  // A directory that cannot be made, even by root: its parent is a plain file.
  const std::string blocker = scratch("blocker");
  // The temporary stream is closed at the end of the statement, so the file exists before the
  // probe runs.
  std::ofstream(blocker) << "not a directory\n";
  const std::string path = blocker + "/x.log";
  const ProbeOutput run = runProbe({{"ORVANE_LOG_ENABLE", "1"}, {"ORVANE_LOG_FILE", path}});
  EXPECT_EQ(run.out, "");
  // The path becomes part of a pattern, so its special characters are escaped first: the dot in
  // x.log must match only a dot. The reason in brackets is the system's wording; it only has to be
  // there and stay on one line.
  const std::regex report("Failed to open log file: " +
                          std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + " \\([^\n]+\\)\n");
  const std::string err = run.err;
  const auto reports = std::distance(std::sregex_iterator(err.begin(), err.end(), report), std::sregex_iterator());
  // Host and plugin each try to write two lines, so a report per line would give four.
  EXPECT_EQ(reports, 2) << err;
  EXPECT_NE(err.find("formatted=0+0\n"), std::string::npos) << err;
  std::remove(blocker.c_str());
}

// A width of 0 or below falls back to 10: "buffer" gets four blanks for 0 and -3 just as for 10.
// An empty name still fills its width.
TEST(ModuleColumn, PadsAndCuts) {
  // Logging is off in this process, so columns carry no colour.
  const struct {
    const char* module;
    int width;
    const char* expected;
  } cases[] = {{"device_info", 10, "device_inf"},
               {"buffer", 10, "buffer    "},
               {"buffer", 0, "buffer    "},
               {"buffer", -3, "buffer    "},
               {"orv-api:cpu_rt", 20, "orv-api:cpu_rt      "},
               {"", 2, "  "}};
  for (const auto& c : cases)
    EXPECT_EQ(orvane::LogManager::format_module_column(c.module, c.width, nullptr), c.expected) << c.module;
}

// After a reset the logger pointer is null, while the disabled logger is a real object that writes
// nothing; isOpen() is false for both, so it does not tell whether the pointer may be used. The
// manager is shared by the whole process, and ending with the disabled logger leaves later tests a
// pointer that is not null.
TEST(LoggerStates, ResetAndReinstall) {
  orvane::LogManager& manager = orvane::LogManager::getInstance();
  manager.resetLogger();
  EXPECT_FALSE(manager.isOpen());
  EXPECT_EQ(manager.getLogger(), nullptr);
  manager.installDisabledLogger();
  EXPECT_FALSE(manager.isOpen());
  EXPECT_NE(manager.getLogger(), nullptr);
}

}  // namespace
