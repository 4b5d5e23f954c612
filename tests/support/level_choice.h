#pragma once
// The check every kernel family's table gets: the reference first, needing
// nothing, and each level chosen by the CPU features it needs.

#include <gtest/gtest.h>

#include "core/cpu_features.h"
#include "core/kernel_levels.h"

namespace kelbrin::test {

template <class Fns>
void expectLevelsChosenByMask(const KernelLevels<Fns>& levels) {
  EXPECT_STREQ(levels.reference().name, "scalar");
  EXPECT_EQ(levels.reference().needs, 0u);
  EXPECT_EQ(&selectKernelLevel(levels, 0), &levels.reference());
  const uint32_t cpu = detectCpuFeatures();
  if (cpu & kCpuSse2) {
    EXPECT_STREQ(selectKernelLevel(levels, kCpuSse2).name, "sse2");
  }
  if (cpu & kCpuAvx2) {
    EXPECT_STREQ(selectKernelLevel(levels, kCpuAll).name, "avx2");
  }
  EXPECT_EQ(&activeKernelLevel(levels), &selectKernelLevel(levels, kCpuAll));
}

}  // namespace kelbrin::test
