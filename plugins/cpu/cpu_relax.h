#pragma once

namespace orv::rt {

// One step of a polling loop: lets the processor know the thread only waits.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace orv::rt
