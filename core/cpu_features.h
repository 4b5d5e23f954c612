#pragma once
// Instruction-set levels the fast kernels may use, detected once with CPUID.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelbrin {

enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuAvx2 = 1u << 1,  // with the operating system saving the AVX registers
  kCpuAll = ~0u,
};

// What this CPU (and operating system) supports.
uint32_t detectCpuFeatures();

// One level of a kernel table: the kernels and the features they need.
// Tables list their levels from slowest (the scalar reference, needing
// nothing) to fastest.
template <class Kernels>
struct KernelLevel {
  uint32_t needs;
  Kernels kernels;
};

// The fastest level of `levels` this CPU runs among those `allowedFeatures`
// permits; 0 forces the first, the reference.
template <class Kernels, size_t N>
const Kernels& selectKernelLevel(const KernelLevel<Kernels> (&levels)[N],
                                 uint32_t allowedFeatures) {
  const uint32_t features = detectCpuFeatures() & allowedFeatures;
  size_t best = 0;
  for (size_t i = 1; i < N; ++i) {
    if ((levels[i].needs & features) == levels[i].needs) best = i;
  }
  return levels[best].kernels;
}

// selectKernelLevel(levels, kCpuAll), chosen on first use and kept for the
// process; two first calls racing store the same. (One choice per kernel
// type: every table has a type of kernels of its own.)
template <class Kernels, size_t N>
const Kernels& activeKernelLevel(const KernelLevel<Kernels> (&levels)[N]) {
  static std::atomic<const Kernels*> chosen{nullptr};
  const Kernels* kernels = chosen.load(std::memory_order_relaxed);
  if (!kernels) {
    kernels = &selectKernelLevel(levels, kCpuAll);
    chosen.store(kernels, std::memory_order_relaxed);
  }
  return *kernels;
}

}  // namespace kelbrin
