#pragma once
// Instruction-set levels the fast kernels may use, detected once with CPUID.

#include <cstdint>

namespace kelbrin {

enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuAvx2 = 1u << 1,  // with the operating system saving the AVX registers
  kCpuAll = ~0u,
};

// What this CPU (and operating system) supports.
uint32_t detectCpuFeatures();

}  // namespace kelbrin
