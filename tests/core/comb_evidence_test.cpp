// The evidence drawn from a frame's comb energies: hand-checked frames (still,
// a small moving object either way, a lean over every block) and the readings
// against a plain sort of the differences on random frames.

#include "core/comb_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace kelbrin {
namespace {

CombEvidence evidenceOf(const std::vector<uint32_t>& source, const std::vector<uint32_t>& shifted) {
  const int32_t n = static_cast<int32_t>(source.size());
  std::vector<int64_t> scratch(2 * static_cast<size_t>(combExtremesOf(n)));
  return combEvidenceOf(source.data(), shifted.data(), n, scratch.data());
}

TEST(CombEvidence, HandCheckedFrames) {
  EXPECT_EQ(evidenceOf({}, {}).evidence, 0.0);
  const std::vector<uint32_t> base(400, 50000);
  // Still: nothing differs.
  const CombEvidence still = evidenceOf(base, base);
  EXPECT_EQ(still.extremes, 0.0);
  EXPECT_EQ(still.agreement, 0.0);
  EXPECT_EQ(still.evidence, 0.0);
  EXPECT_EQ(still.sourceEnergy, 400 * 50000.0);

  // Four blocks (the extremes of 400) comb as the frame came: the mean
  // difference is 1000, the least that counts 16384 per block.
  std::vector<uint32_t> object = base;
  for (int i = 10; i < 14; ++i) object[i] += 100000;
  const double ordinary = 4 * (1000.0 + 16384.0);
  const CombEvidence moving = evidenceOf(object, base);
  EXPECT_DOUBLE_EQ(moving.extremes, std::log((400000 + ordinary) / ordinary));
  EXPECT_DOUBLE_EQ(moving.agreement, 2.0);  // 400000 / sqrt(4 * 10^10)
  // Extremes count beyond 0.2 and a third within; the agreement of 2 is
  // within its dead zone of 6.
  EXPECT_DOUBLE_EQ(moving.evidence, 2 * (moving.extremes - 0.65 * 0.2) + 0.25 * 0.35 * 2.0);
  const CombEvidence back = evidenceOf(base, object);
  EXPECT_DOUBLE_EQ(back.extremes, -moving.extremes);
  EXPECT_DOUBLE_EQ(back.evidence, -moving.evidence);

  // Every block a little cleaner as the composition: the extremes barely
  // differ, the blocks agree (z = 400000 / sqrt(400 * 10^6) = 20), which
  // tips the evidence by no more than 1.
  std::vector<uint32_t> lean = base;
  for (uint32_t& e : lean) e += 1000;
  const CombEvidence leaning = evidenceOf(lean, base);
  EXPECT_DOUBLE_EQ(leaning.extremes, std::log((4000 + ordinary) / ordinary));
  EXPECT_DOUBLE_EQ(leaning.agreement, 20.0);
  EXPECT_DOUBLE_EQ(leaning.evidence, 2 * 0.35 * leaning.extremes + 1.0);
}

TEST(CombEvidence, ExtremesShare) {
  EXPECT_EQ(combExtremesOf(1), 1);
  EXPECT_EQ(combExtremesOf(3), 3);
  EXPECT_EQ(combExtremesOf(400), 4);
  EXPECT_EQ(combExtremesOf(1575), 16);  // 720 x 576
  EXPECT_EQ(combExtremesOf(7920), 79);  // 1920 x 1080
}

// The readings as their definition gives them, from a sort of the differences.
TEST(CombEvidence, ReadingsFromASortOfTheDifferences) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 2000);
    std::vector<uint32_t> source(n), shifted(n);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t level = rng() % 4 == 0 ? rng() : rng() % 100000;
      source[i] = level + (rng() % 3 == 0 ? rng() % 50000 : 0);
      shifted[i] = rng() % 5 == 0 ? source[i] : level + rng() % 60000;
    }
    std::vector<int64_t> d(n);
    double sum = 0, squares = 0, magnitude = 0;
    for (int32_t i = 0; i < n; ++i) {
      d[i] = static_cast<int64_t>(source[i]) - shifted[i];
      sum += static_cast<double>(d[i]);
      squares += static_cast<double>(d[i]) * static_cast<double>(d[i]);
      magnitude += std::fabs(static_cast<double>(d[i]));
    }
    std::sort(d.begin(), d.end());
    const int32_t q = combExtremesOf(n);
    double toward = 0, against = 0;
    for (int32_t i = 0; i < q; ++i) {
      against += static_cast<double>(std::max<int64_t>(-d[i], 0));
      toward += static_cast<double>(std::max<int64_t>(d[n - 1 - i], 0));
    }
    const double ordinary = q * (magnitude / n + 16384.0);
    const CombEvidence e = evidenceOf(source, shifted);
    EXPECT_NEAR(e.extremes, std::log((toward + ordinary) / (against + ordinary)), 1e-12) << n;
    EXPECT_NEAR(e.agreement, squares > 0 ? sum / std::sqrt(squares) : 0.0, 1e-9) << n;
  }
}

}  // namespace
}  // namespace kelbrin
