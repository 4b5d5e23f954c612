// A frame's evidence as its parts give it: the comb energy's block sums, the
// evidence drawn from them, the mean change and the median block's change
// (every k-th block where there are many), against a sort.

#include "core/frame_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/comb_energy.h"
#include "support/kernel_check.h"
#include "support/plane_buffer.h"

namespace kelbrin {
namespace {

using test::PlaneBuffer;

struct Case {
  int32_t samples, rows, bitDepth;
  uint32_t spread;  // how far samples stray from a common level: 0 gives ties
};

TEST(FrameEvidence, ReadingsFromTheBlocksAndASort) {
  // 69 x 68 blocks: more than the median reads, every second of them.
  const Case cases[] = {{64, 50, 8, 255},     {720, 576, 8, 40},    {720, 576, 8, 0},
                        {1104, 1090, 8, 255}, {200, 100, 10, 1023}, {40, 30, 16, 3}};
  std::mt19937 rng(test::testSeed());
  for (const Case& c : cases) {
    const int32_t bytes = c.bitDepth > 8 ? 2 : 1;
    PlaneBuffer current(c.samples * bytes, c.rows), previous(c.samples * bytes, c.rows);
    const uint32_t top = (1u << c.bitDepth) - 1, level = top / 2;
    const auto sample = [&](int32_t, int32_t) {
      return c.spread == 0 ? level : std::min<uint32_t>(top, level / 2 + rng() % (c.spread + 1));
    };
    current.fill(bytes, sample);
    previous.fill(bytes, sample);
    std::vector<uint64_t> work(frameEvidenceWorkBytes(c.samples * bytes, c.rows, c.bitDepth) / 8);
    const FrameEvidence got =
        measureFrameEvidence(current.view(), previous.view(), c.bitDepth, work.data());

    const int32_t n = combBlockCount(c.samples, c.rows);
    std::vector<uint32_t> s(6 * static_cast<size_t>(n));
    const CombBlockArrays arrays{{&s[0], &s[n]}, {&s[2 * n], &s[3 * n]}, {&s[4 * n], &s[5 * n]}};
    combEnergyBlocks(current.view(), previous.view(), bytes, combShiftFor(c.bitDepth), arrays);
    std::vector<int64_t> scratch(2 * static_cast<size_t>(combExtremesOf(n)));
    for (int p = 0; p < 2; ++p) {
      const CombEvidence e = combEvidenceOf(arrays.own[p], arrays.previous[p], n, scratch.data());
      EXPECT_EQ(got.field[p].evidence, e.evidence) << c.samples << "x" << c.rows;
      EXPECT_EQ(got.field[p].shiftedEnergy, e.shiftedEnergy);
      const std::vector<uint32_t> d(arrays.difference[p], arrays.difference[p] + n);
      double total = 0;
      for (const uint32_t v : d) total += v;
      EXPECT_DOUBLE_EQ(got.change[p], total / n / 128);
      std::vector<uint32_t> every;
      for (int32_t i = 0; i < n; i += (n + 4095) / 4096) every.push_back(d[i]);
      std::sort(every.begin(), every.end());
      EXPECT_EQ(got.steady[p], every[every.size() / 2] / 128.0) << c.samples << "x" << c.rows;
    }
  }
}

}  // namespace
}  // namespace kelbrin
