// Processor vendor and microarchitecture names: cpuinfo's own when the
// installed library has them (decided at configure time), else a table of
// every enumerator of the installed cpuinfo.h.
#include "processor_names.h"

#include <cpuinfo.h>

namespace orv::rt {

#ifdef ORV_CPUINFO_HAS_NAMES

// Never returns null: detectProcessors assigns the result to a std::string, which must not be
// built from a null pointer, so a null answer from cpuinfo becomes "unknown".
const char* vendorName(std::uint32_t vendor) {
  const char* name = cpuinfo_vendor_to_string(static_cast<cpuinfo_vendor>(vendor));
  return name ? name : "unknown";
}

// Keeps the same rule as vendorName, here for ProcessorInfo::architecture, which turns the result
// into the std::string it returns.
const char* uarchName(std::uint32_t uarch) {
  const char* name = cpuinfo_uarch_to_string(static_cast<cpuinfo_uarch>(uarch));
  return name ? name : "unknown";
}

#else

// A switch without default: an enumerator this table misses fails the build.
#pragma GCC diagnostic error "-Wswitch"

// clang-format off
#define ORV_CPU_VENDOR_LIST(X)                                                                        \
    X(unknown, "unknown") X(intel, "Intel") X(amd, "AMD") X(arm, "ARM") X(qualcomm, "Qualcomm")       \
    X(apple, "Apple") X(samsung, "Samsung") X(nvidia, "Nvidia") X(mips, "MIPS") X(ibm, "IBM")         \
    X(ingenic, "Ingenic") X(via, "VIA") X(cavium, "Cavium") X(broadcom, "Broadcom")                   \
    X(apm, "Applied Micro") X(huawei, "Huawei") X(hygon, "Hygon")                                     \
    X(texas_instruments, "Texas Instruments") X(marvell, "Marvell") X(rdc, "RDC") X(dmp, "DM&P")      \
    X(motorola, "Motorola") X(transmeta, "Transmeta") X(cyrix, "Cyrix") X(rise, "Rise") X(nsc, "NSC") \
    X(sis, "SiS") X(nexgen, "NexGen") X(umc, "UMC") X(dec, "DEC")

// One entry per value: kaby_lake, cortex_a76ae and the mongoose and meerkat
// names are synonyms of values listed here.
#define ORV_CPU_UARCH_LIST(X)                                                                           \
    X(unknown, "unknown") X(p5, "Pentium") X(quark, "Quark") X(p6, "P6") X(dothan, "Dothan")            \
    X(yonah, "Yonah") X(conroe, "Conroe") X(penryn, "Penryn") X(nehalem, "Nehalem")                     \
    X(sandy_bridge, "Sandy Bridge") X(ivy_bridge, "Ivy Bridge") X(haswell, "Haswell")                   \
    X(broadwell, "Broadwell") X(sky_lake, "Sky Lake") X(palm_cove, "Palm Cove")                         \
    X(sunny_cove, "Sunny Cove") X(willamette, "Willamette") X(prescott, "Prescott")                     \
    X(bonnell, "Bonnell") X(saltwell, "Saltwell") X(silvermont, "Silvermont") X(airmont, "Airmont")     \
    X(goldmont, "Goldmont") X(goldmont_plus, "Goldmont Plus") X(knights_ferry, "Knights Ferry")         \
    X(knights_corner, "Knights Corner") X(knights_landing, "Knights Landing")                           \
    X(knights_hill, "Knights Hill") X(knights_mill, "Knights Mill") X(xscale, "XScale") X(k5, "K5")     \
    X(k6, "K6") X(k7, "K7") X(k8, "K8") X(k10, "K10") X(bulldozer, "Bulldozer")                         \
    X(piledriver, "Piledriver") X(steamroller, "Steamroller") X(excavator, "Excavator") X(zen, "Zen")  \
    X(zen2, "Zen 2") X(zen3, "Zen 3") X(geode, "Geode") X(bobcat, "Bobcat") X(jaguar, "Jaguar")        \
    X(puma, "Puma") X(arm7, "ARM7") X(arm9, "ARM9") X(arm11, "ARM11") X(cortex_a5, "Cortex-A5")        \
    X(cortex_a7, "Cortex-A7") X(cortex_a8, "Cortex-A8") X(cortex_a9, "Cortex-A9")                       \
    X(cortex_a12, "Cortex-A12") X(cortex_a15, "Cortex-A15") X(cortex_a17, "Cortex-A17")                 \
    X(cortex_a32, "Cortex-A32") X(cortex_a35, "Cortex-A35") X(cortex_a53, "Cortex-A53")                 \
    X(cortex_a55r0, "Cortex-A55r0") X(cortex_a55, "Cortex-A55") X(cortex_a57, "Cortex-A57")             \
    X(cortex_a65, "Cortex-A65") X(cortex_a72, "Cortex-A72") X(cortex_a73, "Cortex-A73")                 \
    X(cortex_a75, "Cortex-A75") X(cortex_a76, "Cortex-A76") X(cortex_a77, "Cortex-A77")                 \
    X(cortex_a78, "Cortex-A78") X(neoverse_n1, "Neoverse N1") X(neoverse_e1, "Neoverse E1")             \
    X(neoverse_v1, "Neoverse V1") X(neoverse_n2, "Neoverse N2") X(cortex_x1, "Cortex-X1")               \
    X(scorpion, "Scorpion") X(krait, "Krait") X(kryo, "Kryo") X(falkor, "Falkor") X(saphira, "Saphira") \
    X(denver, "Denver") X(denver2, "Denver 2") X(carmel, "Carmel") X(exynos_m1, "Exynos M1")            \
    X(exynos_m2, "Exynos M2") X(exynos_m3, "Exynos M3") X(exynos_m4, "Exynos M4")                       \
    X(exynos_m5, "Exynos M5") X(swift, "Swift") X(cyclone, "Cyclone") X(typhoon, "Typhoon")             \
    X(twister, "Twister") X(hurricane, "Hurricane") X(monsoon, "Monsoon") X(mistral, "Mistral")         \
    X(vortex, "Vortex") X(tempest, "Tempest") X(lightning, "Lightning") X(thunder, "Thunder")           \
    X(firestorm, "Firestorm") X(icestorm, "Icestorm") X(thunderx, "ThunderX")                           \
    X(thunderx2, "ThunderX2") X(pj4, "PJ4") X(brahma_b15, "Brahma B15") X(brahma_b53, "Brahma B53")    \
    X(xgene, "X-Gene") X(dhyana, "Dhyana") X(taishan_v110, "TaiShan v110")
// clang-format on

const char* vendorName(std::uint32_t vendor) {
  // Switching on the enum type rather than on the plain integer is what lets -Wswitch compare the
  // cases with cpuinfo's enumerators; without the cast a missing entry would go unnoticed.
  switch (static_cast<cpuinfo_vendor>(vendor)) {
// Pastes id onto the enumerator prefix, so X(amd, "AMD") becomes the case cpuinfo_vendor_amd
// returning "AMD". The id must therefore match cpuinfo's spelling exactly, while the text is free
// to differ. The texts are string literals, so the returned pointer stays valid for the whole run
// and the caller must not free it.
#define ORV_X_CASE(id, text) \
  case cpuinfo_vendor_##id:  \
    return text;
    // Each list entry expands to one case label here, and the macro is undefined right after so
    // that uarchName can define its own.
    ORV_CPU_VENDOR_LIST(ORV_X_CASE)
#undef ORV_X_CASE
  }
  // Reached when the number matches no listed enumerator, which the plain integer parameter
  // allows. It stands after the switch because a default label would silence the -Wswitch check.
  // The text equals that of the unknown entry, so a caller cannot tell the two apart.
  return "unknown";
}

// Works as vendorName does, over the microarchitecture list. A synonym gets the text of the entry
// that holds its value, because the switch sees only the number.
const char* uarchName(std::uint32_t uarch) {
  switch (static_cast<cpuinfo_uarch>(uarch)) {
// Same macro name as in vendorName but with the microarchitecture prefix: X(zen2, "Zen 2") becomes
// the case cpuinfo_uarch_zen2 returning "Zen 2".
#define ORV_X_CASE(id, text) \
  case cpuinfo_uarch_##id:   \
    return text;
    // Two entries with one value would give duplicate case labels and stop the build, so a new
    // enumerator goes into the list only when its value is not there yet.
    ORV_CPU_UARCH_LIST(ORV_X_CASE)
#undef ORV_X_CASE
  }
  // Catches unlisted numbers, and must stay outside the switch for the same reason as in
  // vendorName.
  return "unknown";
}

#endif

}  // namespace orv::rt
