/*
 * Tests the SME2 bit of the auxiliary vector on AArch64; builds without that definition answer
 * false.
 */
#include "cpu_features.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace orv::rt::platform {

bool reportsSme2() {
#if defined(__aarch64__) && defined(HWCAP2_SME2)
  return (getauxval(AT_HWCAP2) & HWCAP2_SME2) != 0;
#else
  return false;
#endif
}

}  // namespace orv::rt::platform
