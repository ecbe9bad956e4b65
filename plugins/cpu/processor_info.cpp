#include "processor_info.h"

#include "platform/cpu_features.h"

#include <cpuinfo.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace orv::rt {

namespace {

// Debian's cpuinfo has no name functions of its own.
#define ORV_CPU_VENDOR_LIST(X)                                                                   \
    X(intel, "Intel") X(amd, "AMD") X(arm, "ARM") X(qualcomm, "Qualcomm") X(apple, "Apple")      \
    X(samsung, "Samsung") X(nvidia, "Nvidia") X(mips, "MIPS") X(ibm, "IBM") X(ingenic, "Ingenic") \
    X(via, "VIA") X(cavium, "Cavium") X(broadcom, "Broadcom") X(apm, "Applied Micro")             \
    X(huawei, "Huawei") X(hygon, "Hygon")

#define ORV_CPU_UARCH_LIST(X)                                                                    \
    X(sandy_bridge, "Sandy Bridge") X(ivy_bridge, "Ivy Bridge") X(haswell, "Haswell")            \
    X(broadwell, "Broadwell") X(sky_lake, "Sky Lake") X(palm_cove, "Palm Cove")                  \
    X(sunny_cove, "Sunny Cove") X(goldmont, "Goldmont") X(goldmont_plus, "Goldmont Plus")        \
    X(knights_landing, "Knights Landing") X(bulldozer, "Bulldozer") X(piledriver, "Piledriver")  \
    X(steamroller, "Steamroller") X(excavator, "Excavator") X(zen, "Zen") X(zen2, "Zen 2")       \
    X(zen3, "Zen 3") X(jaguar, "Jaguar") X(dhyana, "Dhyana") X(cortex_a53, "Cortex-A53")         \
    X(cortex_a55, "Cortex-A55") X(cortex_a57, "Cortex-A57") X(cortex_a72, "Cortex-A72")          \
    X(cortex_a73, "Cortex-A73") X(cortex_a75, "Cortex-A75") X(cortex_a76, "Cortex-A76")          \
    X(cortex_a77, "Cortex-A77") X(cortex_a78, "Cortex-A78") X(cortex_x1, "Cortex-X1")            \
    X(neoverse_n1, "Neoverse N1") X(neoverse_v1, "Neoverse V1") X(neoverse_n2, "Neoverse N2")    \
    X(firestorm, "Firestorm") X(icestorm, "Icestorm")

const char* vendorName(cpuinfo_vendor vendor) {
    switch (vendor) {
#define ORV_X_CASE(id, text) \
    case cpuinfo_vendor_##id: return text;
        ORV_CPU_VENDOR_LIST(ORV_X_CASE)
#undef ORV_X_CASE
    default: return "unknown";
    }
}

const char* uarchName(cpuinfo_uarch uarch) {
    switch (uarch) {
#define ORV_X_CASE(id, text) \
    case cpuinfo_uarch_##id: return text;
        ORV_CPU_UARCH_LIST(ORV_X_CASE)
#undef ORV_X_CASE
    default: return "unknown";
    }
}

bool processorCountOverride(std::uint32_t* out) {
    const char* text = std::getenv("ORVANE_CPU_PROCESSOR_COUNT");
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > 4096) return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

std::string ProcessorInfo::architecture(std::uint32_t processor) const {
    if (!detected || processor >= cpuinfo_get_processors_count()) return "unknown";
    const cpuinfo_processor* info = cpuinfo_get_processor(processor);
    if (!info || !info->core) return "unknown";
    return uarchName(info->core->uarch);
}

ProcessorInfo detectProcessors() {
    ProcessorInfo info;
    info.detected = cpuinfo_initialize();
    if (info.detected) {
        info.count = cpuinfo_get_processors_count();
        const cpuinfo_processor* first = cpuinfo_get_processor(0);
        if (first && first->core) info.vendor = vendorName(first->core->vendor);
    } else {
        unsigned os_count = std::thread::hardware_concurrency();
        info.count = os_count == 0 ? 1 : os_count;
    }
    info.sme2 = platform::reportsSme2();
    processorCountOverride(&info.count);
    return info;
}

} // namespace orv::rt
