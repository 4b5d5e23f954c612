/*
 * Asks CPUID for the instruction sets the CPU offers and XGETBV for the register state the system
 * saves; on other architectures the result is 0.
 */
#include "core/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kelbrin {

uint32_t detectCpuFeatures() {
  uint32_t features = 0;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  if (edx & bit_SSE2) features |= kCpuSse2;
  // OSXSAVE is tested first because XGETBV faults as an illegal instruction without it.
  const bool osSavesAvx = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && [] {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 0x6) == 0x6;  // XMM and YMM state
  }();
  if (osSavesAvx && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2)) {
    features |= kCpuAvx2;
  }
#endif
  return features;
}

}  // namespace kelbrin
