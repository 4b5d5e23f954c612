// The comb energy: hand-checked planes, the reference against a
// sample-by-sample reading of its definition on seeded random planes of
// awkward sizes (8- and 16-bit, padded and negative pitches, guard bands),
// and every fast level against the reference.

#include "core/comb_energy.h"

#include <gtest/gtest.h>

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

struct Energies {
  std::vector<uint32_t> source, shifted;
};

constexpr uint32_t kCanary = 0xBEEFCAFEu;

// Energies from `measure`, with a canary after each array's last entry.
Energies measureWith(CombEnergyBlocksFn measure, PlaneBuffer& current, PlaneBuffer& previous,
                     int32_t parity, int32_t sampleBytes, int32_t shift) {
  const int32_t n = combBlockCount(current.rowBytes() / sampleBytes, current.rows());
  Energies e{std::vector<uint32_t>(n + 1, kCanary), std::vector<uint32_t>(n + 1, kCanary)};
  measure(current.view(), previous.view(), parity, sampleBytes, shift, e.source.data(),
          e.shifted.data());
  EXPECT_EQ(e.source[n], kCanary);
  EXPECT_EQ(e.shifted[n], kCanary);
  e.source.pop_back();
  e.shifted.pop_back();
  return e;
}

Energies measure(PlaneBuffer& current, PlaneBuffer& previous, int32_t parity, int32_t sampleBytes,
                 int32_t shift = 0) {
  return measureWith(combEnergyBlocks, current, previous, parity, sampleBytes, shift);
}

TEST(CombEnergy, Grid) {
  EXPECT_EQ(combBlockCount(720, 576), 45 * 35);  // centre rows 1..574
  EXPECT_EQ(combBlockCount(16, 18), 1);
  EXPECT_EQ(combBlockCount(15, 18), 0);
  EXPECT_EQ(combBlockCount(16, 17), 0);
  EXPECT_EQ(combBlockCount(0, 0), 0);
  EXPECT_EQ(combBlocksDown(2), 0);
  EXPECT_EQ(combShiftFor(8), 0);
  EXPECT_EQ(combShiftFor(10), 0);
  EXPECT_EQ(combShiftFor(12), 2);
  EXPECT_EQ(combShiftFor(16), 6);
}

// Rows of the parity taken from the previous frame are bright in the current
// frame only: every sample of them is 40 levels from its neighbours' mean (a
// residual of 80), its composition is flat; and the other way round when the
// previous frame carries the stripes. Half a block's centre rows have the
// parity. Words of 12 bits are measured at 10.
TEST(CombEnergy, StripesFromOneField) {
  for (const int32_t sampleBytes : {1, 2}) {
    for (const int32_t parity : {0, 1}) {
      const uint32_t scale = sampleBytes == 2 ? 16 : 1;
      const int32_t shift = sampleBytes == 2 ? combShiftFor(12) : 0;
      PlaneBuffer striped(32 * sampleBytes, 34, 5), flat(32 * sampleBytes, 34, 0, true);
      striped.fill(sampleBytes,
                   [&](int32_t r, int32_t) { return (r % 2 == parity ? 90u : 50u) * scale; });
      flat.fill(sampleBytes, [&](int32_t, int32_t) { return 50u * scale; });
      const uint32_t block = 16 * 8 * (sampleBytes == 2 ? 320 * 320 : 80 * 80);
      const Energies e = measure(striped, flat, parity, sampleBytes, shift);
      EXPECT_EQ(e.source, std::vector<uint32_t>(4, block));
      EXPECT_EQ(e.shifted, std::vector<uint32_t>(4, 0u));
      const Energies back = measure(flat, striped, parity, sampleBytes, shift);
      EXPECT_EQ(back.source, std::vector<uint32_t>(4, 0u));
      EXPECT_EQ(back.shifted, std::vector<uint32_t>(4, block));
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
  const Energies own = measure(current, previous, 1, 1);
  EXPECT_EQ(own.source, std::vector<uint32_t>{400});
  EXPECT_EQ(own.shifted, std::vector<uint32_t>{0});
  const Energies shared = measure(current, previous, 0, 1);
  EXPECT_EQ(shared.source, std::vector<uint32_t>{200});
  EXPECT_EQ(shared.shifted, std::vector<uint32_t>{200});
  // Rows 0 and 17 of 18 are only neighbours: rows 1 and 16 see them.
  PlaneBuffer edge(16, 18);
  edge.fill(1, [](int32_t r, int32_t) { return r == 0 || r == 17 ? 90u : 50u; });
  EXPECT_EQ(measure(edge, edge, 0, 1).source, std::vector<uint32_t>{16 * 40 * 40});
  EXPECT_EQ(measure(edge, edge, 1, 1).source, std::vector<uint32_t>{16 * 40 * 40});
}

// The definition read sample by sample, on the composition built explicitly.
Energies measureByDefinition(PlaneBuffer& current, PlaneBuffer& previous, int32_t parity,
                             int32_t sampleBytes, int32_t shift) {
  const int32_t samples = current.rowBytes() / sampleBytes;
  const int32_t across = combBlocksAcross(samples), down = combBlocksDown(current.rows());
  Energies e{std::vector<uint32_t>(across * down, 0), std::vector<uint32_t>(across * down, 0)};
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    if (r % 2 != (parity & 1)) continue;
    for (int32_t s = 0; s < across * kCombBlock; ++s) {
      for (int which = 0; which < 2; ++which) {
        int64_t v[3];
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t row = r - 1 + k;
          PlaneBuffer& from = which == 1 && (row % 2) == (parity & 1) ? previous : current;
          const uint32_t raw = from.sample(row, s, sampleBytes);
          v[k] = sampleBytes == 1 ? raw : (raw >> shift) % 1024;
        }
        const int64_t residual = 2 * v[1] - v[0] - v[2];
        const size_t block = static_cast<size_t>((r - 1) / kCombBlock) * across + s / kCombBlock;
        (which ? e.shifted : e.source)[block] += static_cast<uint32_t>(residual * residual);
      }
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
        shift(bytes == 2 ? below(rng, 16) : 0),
        current(samples * bytes, rows, below(rng, maxPadding), rng() % 2 == 0,
                below(rng, maxOffset)),
        previous(samples * bytes, rows, below(rng, maxPadding), rng() % 2 == 0,
                 below(rng, maxOffset)) {
    const uint32_t top = sampleBytes == 2 ? 65535 : 255;
    const auto level = [&](int32_t, int32_t) { return extremeSample(rng, top); };
    current.fill(sampleBytes, level);
    previous.fill(sampleBytes, level);
  }
  Energies measure(CombEnergyBlocksFn fn, int32_t parity) {
    return measureWith(fn, current, previous, parity, sampleBytes, shift);
  }
  int32_t sampleBytes, samples, rows, shift;
  PlaneBuffer current, previous;
};

TEST(CombEnergy, ReferenceReadsItsDefinition) {
  std::mt19937 rng(testSeed());
  for (int round = 0; round < 60; ++round) {
    RandomFrames f(rng, round % 2 ? 2 : 1, 70, 60, 9, 3);
    const int32_t parity = below(rng, 4) - 1;  // any value: its lowest bit counts
    const Energies got = f.measure(reference(), parity);
    const Energies want =
        measureByDefinition(f.current, f.previous, parity, f.sampleBytes, f.shift);
    EXPECT_EQ(got.source, want.source) << f.samples << "x" << f.rows << " bytes " << f.sampleBytes;
    EXPECT_EQ(got.shifted, want.shifted)
        << f.samples << "x" << f.rows << " bytes " << f.sampleBytes;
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
    const int32_t parity = below(rng, 2);
    const Energies want = f.measure(reference(), parity);
    test::forEachFastLevel(levels, [&](const Level& k) {
      const Energies got = f.measure(k.fns.energyBlocks, parity);
      EXPECT_EQ(got.source, want.source) << k.name << " " << f.samples << "x" << f.rows;
      EXPECT_EQ(got.shifted, want.shifted) << k.name << " " << f.samples << "x" << f.rows;
    });
    EXPECT_TRUE(f.current.guardsIntact() && f.previous.guardsIntact());
  }
}

}  // namespace
}  // namespace kelbrin
