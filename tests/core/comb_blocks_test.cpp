// The combed-block count: hand-checked planes, the reference against a
// sample-by-sample reading of its definition on seeded random planes of
// awkward sizes (8- and 16-bit, padded and negative pitches, guard bands),
// and the excess and evidence drawn from the counts.

#include "core/comb_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/cpu_features.h"
#include "support/plane_buffer.h"

namespace kelbrin {
namespace {

using test::PlaneBuffer;

uint32_t testSeed() {
  static const uint32_t seed = [] {
    const char* given = std::getenv("KELBRIN_SEED");
    const uint32_t s =
        given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("comb block tests: seed %u (KELBRIN_SEED=%u repeats them)\n", s, s);
    return s;
  }();
  return seed;
}

struct Counts {
  std::vector<uint16_t> source, shifted;
};

// Counts with a canary after each array's last entry.
Counts count(PlaneBuffer& current, PlaneBuffer& previous, int32_t parity, int32_t sampleBytes,
             int32_t threshold) {
  const int32_t n = combBlockCount(current.rowBytes() / sampleBytes, current.rows());
  Counts c{std::vector<uint16_t>(n + 1, 0xBEEF), std::vector<uint16_t>(n + 1, 0xBEEF)};
  countCombedBlocks(current.view(), previous.view(), parity, sampleBytes, threshold,
                    c.source.data(), c.shifted.data());
  EXPECT_EQ(c.source[n], 0xBEEF);
  EXPECT_EQ(c.shifted[n], 0xBEEF);
  c.source.pop_back();
  c.shifted.pop_back();
  return c;
}

TEST(CombBlocks, Grid) {
  EXPECT_EQ(combBlockCount(720, 576), 45 * 35);  // centre rows 1..574
  EXPECT_EQ(combBlockCount(16, 18), 1);
  EXPECT_EQ(combBlockCount(15, 18), 0);
  EXPECT_EQ(combBlockCount(16, 17), 0);
  EXPECT_EQ(combBlockCount(0, 0), 0);
  EXPECT_EQ(combBlocksDown(2), 0);
  EXPECT_EQ(combThresholdFor(8), 8);
  EXPECT_EQ(combThresholdFor(10), 32);
  EXPECT_EQ(combThresholdFor(16), 2048);
}

// Rows of the parity taken from the previous frame are bright in the
// current frame only: it combs everywhere, its composition nowhere; and the
// other way round when the previous frame carries the stripes.
TEST(CombBlocks, StripesFromOneField) {
  for (const int32_t sampleBytes : {1, 2}) {
    for (const int32_t parity : {0, 1}) {
      const int32_t scale = sampleBytes == 2 ? 256 : 1;
      PlaneBuffer striped(32 * sampleBytes, 34, 5), flat(32 * sampleBytes, 34, 0, true);
      striped.fill(sampleBytes,
                   [&](int32_t r, int32_t) { return (r % 2 == parity ? 90 : 50) * scale; });
      flat.fill(sampleBytes, [&](int32_t, int32_t) { return 50u * scale; });
      const Counts c = count(striped, flat, parity, sampleBytes, 8 * scale);
      EXPECT_EQ(c.source, std::vector<uint16_t>(4, 256));
      EXPECT_EQ(c.shifted, std::vector<uint16_t>(4, 0));
      // The composition takes the stripes from the previous frame instead.
      const Counts back = count(flat, striped, parity, sampleBytes, 8 * scale);
      EXPECT_EQ(back.source, std::vector<uint16_t>(4, 0));
      EXPECT_EQ(back.shifted, std::vector<uint16_t>(4, 256));
      EXPECT_TRUE(striped.guardsIntact() && flat.guardsIntact());
    }
  }
}

// Exactly the threshold above (or below) both neighbours is not combed; one
// more is. One block of centre rows 1-16: only sample 3 of row 5 differs.
TEST(CombBlocks, ThresholdIsStrict) {
  struct Case {
    int32_t a, b, c, combed;
  } cases[] = {
      {50, 58, 50, 0}, {50, 59, 50, 1}, {50, 42, 50, 0}, {50, 41, 50, 1}, {40, 58, 50, 0},
      {40, 59, 50, 1}, {60, 51, 52, 0}, {60, 43, 52, 1}, {50, 55, 70, 0},  // between its
                                                                           // neighbours: never
                                                                           // combed
  };
  for (const Case& k : cases) {
    PlaneBuffer current(16, 18), previous(16, 18);
    current.fill(1, [](int32_t, int32_t) { return 50u; });
    previous.fill(1, [](int32_t, int32_t) { return 50u; });
    current.setSample(4, 3, k.a, 1);
    current.setSample(5, 3, k.b, 1);
    current.setSample(6, 3, k.c, 1);
    // Rows of parity 0 from the previous frame: rows 4 and 6 there are flat,
    // so the composition sees 50, b, 50.
    const Counts c = count(current, previous, 0, 1, 8);
    // Rows 4 and 6 are centres too: a or c against their own neighbours.
    int32_t expected = k.combed;
    expected += (k.a - std::max(50, k.b) > 8 || std::min(50, k.b) - k.a > 8) ? 1 : 0;
    expected += (k.c - std::max(50, k.b) > 8 || std::min(50, k.b) - k.c > 8) ? 1 : 0;
    EXPECT_EQ(c.source[0], expected) << k.a << " " << k.b << " " << k.c;
    const bool shiftedCombed = k.b - 50 > 8 || 50 - k.b > 8;
    EXPECT_EQ(c.shifted[0], shiftedCombed ? 1 : 0) << k.a << " " << k.b << " " << k.c;
  }
}

uint32_t sampleOf(PlaneBuffer& p, int32_t r, int32_t s, int32_t sampleBytes) {
  return p.sample(r, s, sampleBytes);
}

// The definition read sample by sample, on the composition built explicitly.
Counts countByDefinition(PlaneBuffer& current, PlaneBuffer& previous, int32_t parity,
                         int32_t sampleBytes, int32_t threshold) {
  const int32_t samples = current.rowBytes() / sampleBytes;
  const int32_t across = combBlocksAcross(samples), down = combBlocksDown(current.rows());
  Counts c{std::vector<uint16_t>(across * down, 0), std::vector<uint16_t>(across * down, 0)};
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    for (int32_t s = 0; s < across * kCombBlock; ++s) {
      for (int which = 0; which < 2; ++which) {
        int32_t v[3];
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t row = r - 1 + k;
          PlaneBuffer& from = which == 1 && (row % 2) == (parity & 1) ? previous : current;
          v[k] = static_cast<int32_t>(sampleOf(from, row, s, sampleBytes));
        }
        const bool combed =
            v[1] > std::max(v[0], v[2]) + threshold || v[1] < std::min(v[0], v[2]) - threshold;
        const size_t block = static_cast<size_t>((r - 1) / kCombBlock) * across + s / kCombBlock;
        if (combed) ++(which ? c.shifted : c.source)[block];
      }
    }
  }
  return c;
}

TEST(CombBlocks, ReferenceReadsItsDefinition) {
  std::mt19937 rng(testSeed());
  for (int round = 0; round < 60; ++round) {
    const int32_t sampleBytes = round % 2 ? 2 : 1;
    const int32_t samples = static_cast<int32_t>(rng() % 70);
    const int32_t rows = static_cast<int32_t>(rng() % 60);
    const int32_t parity = static_cast<int32_t>(rng() % 4) - 1;  // any value: its lowest bit
    const int32_t bits = sampleBytes == 2 ? 9 + static_cast<int32_t>(rng() % 8) : 8;
    const int32_t threshold = combThresholdFor(bits) * static_cast<int32_t>(rng() % 3);
    PlaneBuffer current(samples * sampleBytes, rows, static_cast<int32_t>(rng() % 9),
                        rng() % 2 == 0, static_cast<int32_t>(rng() % 3));
    PlaneBuffer previous(samples * sampleBytes, rows, static_cast<int32_t>(rng() % 9),
                         rng() % 2 == 0, static_cast<int32_t>(rng() % 3));
    // Few levels, so that ties and the threshold's edge occur often.
    const uint32_t top = (1u << bits) - 1;
    const auto level = [&](int32_t, int32_t) {
      return static_cast<uint32_t>(rng() % 5) * (top / 4) + static_cast<uint32_t>(rng() % 3);
    };
    current.fill(sampleBytes, level);
    previous.fill(sampleBytes, level);
    const Counts got = count(current, previous, parity, sampleBytes, threshold);
    const Counts want = countByDefinition(current, previous, parity, sampleBytes, threshold);
    EXPECT_EQ(got.source, want.source) << samples << "x" << rows << " bytes " << sampleBytes;
    EXPECT_EQ(got.shifted, want.shifted) << samples << "x" << rows << " bytes " << sampleBytes;
    EXPECT_TRUE(current.guardsIntact() && previous.guardsIntact());
  }
}

std::vector<CombKernels> fastLevels() {
  std::vector<CombKernels> levels;
  for (const uint32_t mask : {static_cast<uint32_t>(kCpuSse2), static_cast<uint32_t>(kCpuAll)}) {
    const CombKernels k = selectCombKernels(mask);
    if (k.countBlocks != countCombedBlocksScalar &&
        (levels.empty() || levels.back().countBlocks != k.countBlocks)) {
      levels.push_back(k);
    }
  }
  return levels;
}

// Every fast level counts what the reference counts, on random planes of
// every width around the vectors' (odd and even block counts), both sample
// sizes, thresholds from 0 to beyond the 8-bit range (and a negative one, which
// the reference takes), every buffer its own pitch, some negative.
TEST(CombBlocks, FastLevelsMatchTheReference) {
  const std::vector<CombKernels> levels = fastLevels();
  if (levels.empty()) GTEST_SKIP() << "no fast level on this CPU";
  std::mt19937 rng(testSeed() ^ 0x5bd1e995u);
  for (int round = 0; round < 400; ++round) {
    const int32_t sampleBytes = round % 3 == 2 ? 2 : 1;
    const int32_t samples = static_cast<int32_t>(rng() % 140);
    const int32_t rows = static_cast<int32_t>(rng() % 70);
    const int32_t parity = static_cast<int32_t>(rng() % 2);
    const int32_t thresholds[] = {0, 1, 8, 40, 254, 255, 256, 1000, 65534, 65535, 70000, -3};
    const int32_t threshold = thresholds[rng() % 12];
    PlaneBuffer current(samples * sampleBytes, rows, static_cast<int32_t>(rng() % 40),
                        rng() % 2 == 0, static_cast<int32_t>(rng() % 5));
    PlaneBuffer previous(samples * sampleBytes, rows, static_cast<int32_t>(rng() % 40),
                         rng() % 2 == 0, static_cast<int32_t>(rng() % 5));
    // Noise around a few levels, so that the threshold's edge is met often.
    const uint32_t top = sampleBytes == 2 ? (round % 2 ? 65535 : 1023) : 255;
    const auto level = [&](int32_t, int32_t) {
      const uint32_t base = static_cast<uint32_t>(rng() % 4) * (top / 3);
      const uint32_t v = base + static_cast<uint32_t>(rng() % (top > 255 ? 41 : 21));
      return v > top ? top : v;
    };
    current.fill(sampleBytes, level);
    previous.fill(sampleBytes, level);
    const int32_t n = combBlockCount(samples, rows);
    std::vector<uint16_t> wantSource(n), wantShifted(n);
    countCombedBlocksScalar(current.view(), previous.view(), parity, sampleBytes, threshold,
                            wantSource.data(), wantShifted.data());
    for (const CombKernels& k : levels) {
      std::vector<uint16_t> source(n + 1, 0xBEEF), shifted(n + 1, 0xBEEF);
      k.countBlocks(current.view(), previous.view(), parity, sampleBytes, threshold, source.data(),
                    shifted.data());
      EXPECT_EQ(source[n], 0xBEEF) << k.name;
      EXPECT_EQ(shifted[n], 0xBEEF) << k.name;
      source.pop_back();
      shifted.pop_back();
      EXPECT_EQ(source, wantSource) << k.name << " " << samples << "x" << rows << " t" << threshold;
      EXPECT_EQ(shifted, wantShifted)
          << k.name << " " << samples << "x" << rows << " t" << threshold;
    }
    EXPECT_TRUE(current.guardsIntact() && previous.guardsIntact());
  }
}

TEST(CombExcess, FloorFromTheSharedCountsOfActiveBlocks) {
  struct Case {
    std::vector<uint16_t> source, shifted;
    uint32_t floor;
    uint64_t sourceExcess, shiftedExcess;
  } cases[] = {
      {{}, {}, 2, 0, 0},
      {{0, 0, 0}, {0, 0, 0}, 2, 0, 0},
      // Shared counts of the active blocks 9, 9, 9: floor 9 + 9 + 2.
      {{9, 9, 40, 0, 0}, {9, 30, 9, 0, 0}, 20, 20, 10},
      // The lower median of 1, 4, 16, 25 is 4: floor 4 + 6 + 2.
      {{1, 4, 16, 25}, {2, 5, 30, 25}, 12, 4 + 13, 18 + 13},
      // Counts above a block's size are taken as that size for the median.
      {{300, 300}, {300, 300}, 256 + 48 + 2, 0, 0},
  };
  for (const Case& k : cases) {
    const CombExcess e =
        combExcessOf(k.source.data(), k.shifted.data(), static_cast<int32_t>(k.source.size()));
    EXPECT_EQ(e.floor, k.floor);
    EXPECT_EQ(e.source, k.sourceExcess);
    EXPECT_EQ(e.shifted, k.shiftedExcess);
  }
}

TEST(CombExcess, EvidenceIsALogRatioDampedByTheBlockCount) {
  EXPECT_DOUBLE_EQ(combEvidence(CombExcess{0, 0, 2}, 100), 0.0);
  EXPECT_DOUBLE_EQ(combEvidence(CombExcess{75, 0, 2}, 100), std::log(4.0));
  EXPECT_DOUBLE_EQ(combEvidence(CombExcess{0, 75, 2}, 100), -std::log(4.0));
  EXPECT_DOUBLE_EQ(combEvidence(CombExcess{5, 0, 2}, 0), 0.0);
}

}  // namespace
}  // namespace kelbrin
