/*
 * Reads the SME2 flag through sysctl; a failed lookup counts as the extension being absent.
 */
#include "cpu_features.h"

#include <sys/sysctl.h>

namespace orv::rt::platform {

bool reportsSme2() {
  int value = 0;
  size_t size = sizeof(value);
  if (sysctlbyname("hw.optional.arm.FEAT_SME2", &value, &size, nullptr, 0) != 0) return false;
  return value != 0;
}

}  // namespace orv::rt::platform
