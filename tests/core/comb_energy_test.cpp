// The comb energy: hand-checked planes, the reference against a
// sample-by-sample reading of its definition on seeded random planes of
// awkward sizes (8- and 16-bit, padded and negative pitches, guard bands),
// and every fast level against the reference.

#include "core/comb_energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/cpu_features.h"
#include "support/kernel_check.h"
#include "support/plane_buffer.h"

namespace kelbrin {
namespace {

using test::PlaneBuffer;
using test::testSeed;
using Level = KernelLevel<CombKernels>;

CombEnergyBlocksFn reference() {
  return combEnergyLevels().reference().fns.energyBlocks;
}

// Every array of one measure: [p] per field parity.
struct Energies {
  std::vector<uint32_t> own[2], previous[2], difference[2];
  bool operator==(const Energies& o) const {
    for (int p = 0; p < 2; ++p) {
      if (own[p] != o.own[p] || previous[p] != o.previous[p] || difference[p] != o.difference[p]) {
        return false;
      }
    }
    return true;
  }
  // The frame as it came and the composition taking parity p, as one pair.
  std::vector<uint32_t> source(int p) const { return own[p]; }
  std::vector<uint32_t> shifted(int p) const { return previous[p]; }
};

constexpr uint32_t kCanary = 0xBEEFCAFEu;

// Energies from `measure`, with a canary after each array's last entry.
Energies measureWith(CombEnergyBlocksFn measure, PlaneBuffer& current, PlaneBuffer& previous,
                     int32_t sampleBytes, int32_t shift) {
  const int32_t n = combBlockCount(current.rowBytes() / sampleBytes, current.rows());
  Energies e;
  std::vector<uint32_t>* all[6] = {&e.own[0],      &e.own[1],        &e.previous[0],
                                   &e.previous[1], &e.difference[0], &e.difference[1]};
  for (std::vector<uint32_t>* v : all) v->assign(static_cast<size_t>(n) + 1, kCanary);
  const CombBlockArrays arrays{{e.own[0].data(), e.own[1].data()},
                               {e.previous[0].data(), e.previous[1].data()},
                               {e.difference[0].data(), e.difference[1].data()}};
  measure(current.view(), previous.view(), sampleBytes, shift, arrays);
  for (std::vector<uint32_t>* v : all) {
    EXPECT_EQ(v->back(), kCanary);
    v->pop_back();
  }
  return e;
}

Energies measure(PlaneBuffer& current, PlaneBuffer& previous, int32_t sampleBytes,
                 int32_t shift = 0) {
  return measureWith(combEnergyBlocks, current, previous, sampleBytes, shift);
}

TEST(CombEnergy, Grid) {
  EXPECT_EQ(combBlockCount(720, 576), 45 * 35);  // centre rows 1..574
  EXPECT_EQ(combBlockCount(16, 18), 1);
  EXPECT_EQ(combBlockCount(15, 18), 0);
  EXPECT_EQ(combBlockCount(16, 17), 0);
  EXPECT_EQ(combBlockCount(0, 0), 0);
  EXPECT_EQ(combBlocksDown(2), 0);
  EXPECT_EQ(combShiftFor(8), 0);
  EXPECT_EQ(combShiftFor(10), 2);
  EXPECT_EQ(combShiftFor(12), 4);
  EXPECT_EQ(combShiftFor(16), 8);
}

// Rows of the parity taken from the previous frame are bright in the current
// frame only: every pair of samples in them is 80 levels from its
// neighbours' mean (a residual of 160), its composition is flat; and the
// other way round when the previous frame carries the stripes. Half a block's
// centre rows have the parity. Words of 12 bits are measured at 8.
TEST(CombEnergy, StripesFromOneField) {
  for (const int32_t sampleBytes : {1, 2}) {
    for (const int32_t parity : {0, 1}) {
      const uint32_t scale = sampleBytes == 2 ? 16 : 1;
      const int32_t shift = sampleBytes == 2 ? combShiftFor(12) : 0;
      PlaneBuffer striped(32 * sampleBytes, 34, 5), flat(32 * sampleBytes, 34, 0, true);
      striped.fill(sampleBytes,
                   [&](int32_t r, int32_t) { return (r % 2 == parity ? 90u : 50u) * scale; });
      flat.fill(sampleBytes, [&](int32_t, int32_t) { return 50u * scale; });
      const uint32_t block = kCombPairs * 8 * 160 * 160;
      // Each stripe sample is 40 levels from the flat one: 16 x 8 of them a block.
      const uint32_t moved = 16 * 8 * 40;
      const Energies e = measure(striped, flat, sampleBytes, shift);
      EXPECT_EQ(e.source(parity), std::vector<uint32_t>(4, block));
      EXPECT_EQ(e.shifted(parity), std::vector<uint32_t>(4, 0u));
      EXPECT_EQ(e.difference[parity], std::vector<uint32_t>(4, moved));
      // The other field is flat in both frames; its rows are measured against
      // the stripes above and below them.
      EXPECT_EQ(e.difference[1 - parity], std::vector<uint32_t>(4, 0u));
      EXPECT_EQ(e.source(1 - parity), e.shifted(1 - parity));
      const Energies back = measure(flat, striped, sampleBytes, shift);
      EXPECT_EQ(back.source(parity), std::vector<uint32_t>(4, 0u));
      EXPECT_EQ(back.shifted(parity), std::vector<uint32_t>(4, block));
      EXPECT_TRUE(striped.guardsIntact() && flat.guardsIntact());
    }
  }
}

// One sample off the flat level: in a row of the parity, it is the source's
// residual twice the step (the composition takes the flat previous row); in a
// row of the other parity, it is what both candidates' rows above and below
// are measured against, once the step each.
TEST(CombEnergy, OneSample) {
  PlaneBuffer current(16, 18), previous(16, 18);
  current.fill(1, [](int32_t, int32_t) { return 50u; });
  previous.fill(1, [](int32_t, int32_t) { return 50u; });
  current.setSample(5, 3, 60, 1);
  const Energies e = measure(current, previous, 1);
  EXPECT_EQ(e.source(1), std::vector<uint32_t>{400});
  EXPECT_EQ(e.shifted(1), std::vector<uint32_t>{0});
  EXPECT_EQ(e.difference[1], std::vector<uint32_t>{10});
  EXPECT_EQ(e.source(0), std::vector<uint32_t>{200});
  EXPECT_EQ(e.shifted(0), std::vector<uint32_t>{200});
  EXPECT_EQ(e.difference[0], std::vector<uint32_t>{0});
  // Rows 0 and 17 of 18 are only neighbours: rows 1 and 16 see them.
  PlaneBuffer edge(16, 18);
  edge.fill(1, [](int32_t r, int32_t) { return r == 0 || r == 17 ? 90u : 50u; });
  const Energies edges = measure(edge, edge, 1);
  EXPECT_EQ(edges.source(0), std::vector<uint32_t>{kCombPairs * 80 * 80});
  EXPECT_EQ(edges.source(1), std::vector<uint32_t>{kCombPairs * 80 * 80});
}

// The definition read sample by sample, on each composition built
// explicitly.
Energies measureByDefinition(PlaneBuffer& current, PlaneBuffer& previous, int32_t sampleBytes,
                             int32_t shift) {
  const int32_t samples = current.rowBytes() / sampleBytes;
  const int32_t across = combBlocksAcross(samples), down = combBlocksDown(current.rows());
  Energies e;
  for (int p = 0; p < 2; ++p) {
    e.own[p].assign(static_cast<size_t>(across * down), 0);
    e.previous[p].assign(static_cast<size_t>(across * down), 0);
    e.difference[p].assign(static_cast<size_t>(across * down), 0);
  }
  const auto value = [&](PlaneBuffer& from, int32_t row, int32_t s) -> int64_t {
    const uint32_t raw = from.sample(row, s, sampleBytes);
    return sampleBytes == 1 ? raw : std::min<uint32_t>(255, raw >> shift);
  };
  const auto pair = [&](PlaneBuffer& from, int32_t row, int32_t j) {
    return value(from, row, 2 * j) + value(from, row, 2 * j + 1);
  };
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    const int p = r % 2;
    const size_t band = static_cast<size_t>((r - 1) / kCombBlock) * across;
    for (int32_t j = 0; j < across * kCombPairs; ++j) {
      const size_t block = band + j / kCombPairs;
      for (int which = 0; which < 2; ++which) {
        // `which` 1: the composition whose rows of parity p are the previous frame's.
        int64_t v[3];
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t row = r - 1 + k;
          v[k] = pair(which == 1 && row % 2 == p ? previous : current, row, j);
        }
        const int64_t residual = 2 * v[1] - v[0] - v[2];
        (which ? e.previous : e.own)[p][block] += static_cast<uint32_t>(residual * residual);
      }
    }
    for (int32_t s = 0; s < across * kCombBlock; ++s) {
      const int64_t d = value(current, r, s) - value(previous, r, s);
      e.difference[p][band + s / kCombBlock] += static_cast<uint32_t>(d < 0 ? -d : d);
    }
  }
  return e;
}

// Samples at the extremes, so that the largest residuals (and sums) occur.
uint32_t extremeSample(std::mt19937& rng, uint32_t top) {
  const uint32_t pick = rng() % 8;
  return pick < 3 ? 0 : pick < 6 ? top : static_cast<uint32_t>(rng() % (top + 1));
}

int32_t below(std::mt19937& rng, int32_t n) {
  return static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
}

// A frame and the one before: random planes of one size below the given
// ones, each with its own padding, direction and start, and a shift for words.
struct RandomFrames {
  RandomFrames(std::mt19937& rng, int32_t bytes, int32_t maxSamples, int32_t maxRows,
               int32_t maxPadding, int32_t maxOffset)
      : sampleBytes(bytes),
        samples(below(rng, maxSamples)),
        rows(below(rng, maxRows)),
        shift(bytes == 2 ? 1 + below(rng, 15) : 0),
        current(samples * bytes, rows, below(rng, maxPadding), rng() % 2 == 0,
                below(rng, maxOffset)),
        previous(samples * bytes, rows, below(rng, maxPadding), rng() % 2 == 0,
                 below(rng, maxOffset)) {
    const uint32_t top = sampleBytes == 2 ? 65535 : 255;
    const auto level = [&](int32_t, int32_t) { return extremeSample(rng, top); };
    current.fill(sampleBytes, level);
    previous.fill(sampleBytes, level);
  }
  Energies measure(CombEnergyBlocksFn fn) {
    return measureWith(fn, current, previous, sampleBytes, shift);
  }
  int32_t sampleBytes, samples, rows, shift;
  PlaneBuffer current, previous;
};

TEST(CombEnergy, ReferenceReadsItsDefinition) {
  std::mt19937 rng(testSeed());
  for (int round = 0; round < 60; ++round) {
    RandomFrames f(rng, round % 2 ? 2 : 1, 70, 60, 9, 3);
    const Energies got = f.measure(reference());
    const Energies want = measureByDefinition(f.current, f.previous, f.sampleBytes, f.shift);
    EXPECT_TRUE(got == want) << f.samples << "x" << f.rows << " bytes " << f.sampleBytes;
    EXPECT_TRUE(f.current.guardsIntact() && f.previous.guardsIntact());
  }
}

// Every fast level measures what the reference measures, on random planes of
// every width around the vectors' (odd and even block counts), both sample
// sizes with every shift and words beyond the measured bits, every buffer its
// own pitch, some negative.
TEST(CombEnergy, FastLevelsMatchTheReference) {
  const KernelLevels<CombKernels> levels = combEnergyLevels();
  if (test::fastLevelsOnThisCpu(levels) == 0) GTEST_SKIP() << "no fast level on this CPU";
  std::mt19937 rng(testSeed() ^ 0x5bd1e995u);
  for (int round = 0; round < 400; ++round) {
    RandomFrames f(rng, round % 3 == 2 ? 2 : 1, 140, 70, 40, 5);
    const Energies want = f.measure(reference());
    test::forEachFastLevel(levels, [&](const Level& k) {
      EXPECT_TRUE(f.measure(k.fns.energyBlocks) == want)
          << k.name << " " << f.samples << "x" << f.rows << " bytes " << f.sampleBytes;
    });
    EXPECT_TRUE(f.current.guardsIntact() && f.previous.guardsIntact());
  }
}

}  // namespace
}  // namespace kelbrin
