// Every vendor and microarchitecture enumerator of the installed cpuinfo.h
// has a name of its own.
#include "processor_names.h"

#include "cpuinfo_enumerators.h"

#include <cpuinfo.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Enumerator {
  const char* text;
  bool vendor;
  std::uint32_t value;
};

const Enumerator kEnumerators[] = {
#define X(kind, id) {"cpuinfo_" #kind "_" #id, std::string(#kind) == "vendor", cpuinfo_##kind##_##id},
    ORV_CPUINFO_ENUMERATORS(X)
#undef X
};

TEST(ProcessorNames, NameEveryEnumeratorOfTheInstalledHeader) {
  ASSERT_GT(std::size(kEnumerators), 130u);
  // Synonyms share a value and so a name; distinct values never share one.
  std::map<std::string, std::uint32_t> vendors, uarchs;
  for (const Enumerator& e : kEnumerators) {
    std::string name = e.vendor ? orv::rt::vendorName(e.value) : orv::rt::uarchName(e.value);
    if (e.value == 0) {
      EXPECT_EQ(name, "unknown") << e.text;
      continue;
    }
    EXPECT_NE(name, "unknown") << e.text;
    auto [at, added] = (e.vendor ? vendors : uarchs).emplace(name, e.value);
    EXPECT_TRUE(added || at->second == e.value) << e.text << " shares \"" << name << "\"";
  }
  EXPECT_STREQ(orv::rt::uarchName(cpuinfo_uarch_nehalem), "Nehalem");
  EXPECT_STREQ(orv::rt::uarchName(cpuinfo_uarch_cortex_a55), "Cortex-A55");
  EXPECT_STREQ(orv::rt::vendorName(cpuinfo_vendor_texas_instruments), "Texas Instruments");
  EXPECT_STREQ(orv::rt::vendorName(0x7fff), "unknown");
  EXPECT_STREQ(orv::rt::uarchName(0x7fffffff), "unknown");
}

}  // namespace
