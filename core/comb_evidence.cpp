#include "core/comb_evidence.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/comb_energy.h"

namespace kelbrin {
namespace {

// The least difference the extremes are weighed against, per block: a
// block's rows of the previous frame's parity each 4 levels off their
// neighbours' mean (a pair's residual of 16), a quarter of what makes a
// block visibly combed. Where a still picture's coding leaves its blocks
// differing by less, the extremes read near 0 however unevenly the little is
// spread.
constexpr double kLeastDifference = kCombBlock / 2 * kCombPairs * 16.0 * 16.0;
// Extremes within a fifth of each other are what noise and grain give; a z
// score of 6 is beyond chance.
constexpr double kExtremesDeadZone = 0.2;
constexpr double kAgreementDeadZone = 6.0;
// Within its dead zone a reading counts at about a third: noise that points
// one way in one frame and the other way in the next cancels out, while a
// weak reading that keeps pointing one way (motion fading out) adds up over
// the decision's window.
constexpr double kInsideDeadZone = 0.35;
// Extremes 2.6 times as combed pay for a change of state (kChangePenalty) on
// their own.
constexpr double kExtremesWeight = 2.0;
// The agreement never does: heavy coding can swing it far either way from
// one frame to the next (the alternating picture quality of H.264 on noisy
// footage), so it only tips frames the extremes leave close, by at most
// kAgreementMost.
constexpr double kAgreementWeight = 0.25;
constexpr double kAgreementMost = 1.0;

// `value` beyond `deadZone`, and a share of it within.
double weighed(double value, double deadZone) {
  const double a = std::fabs(value);
  if (a <= deadZone) return kInsideDeadZone * value;
  return std::copysign(a - (1 - kInsideDeadZone) * deadZone, value);
}

// The `capacity` largest values offered, kept in a heap whose front is the
// smallest of them. It starts full of zeros, which no value of interest is
// below: a value enters only when it beats the front, a test that soon
// fails for nearly every value, so it predicts well.
struct Largest {
  int64_t* heap;
  int32_t capacity;
  Largest(int64_t* storage, int32_t n) : heap(storage), capacity(n) {
    std::fill(heap, heap + capacity, int64_t{0});
  }
  void offer(int64_t v) {
    if (capacity == 0 || !(v > heap[0])) return;
    std::pop_heap(heap, heap + capacity, std::greater<int64_t>());
    heap[capacity - 1] = v;
    std::push_heap(heap, heap + capacity, std::greater<int64_t>());
  }
  double sum() const {
    double s = 0;
    for (int32_t i = 0; i < capacity; ++i) s += static_cast<double>(heap[i]);
    return s;
  }
};

}  // namespace

double evidenceOfReadings(double extremes, double agreement) {
  return kExtremesWeight * weighed(extremes, kExtremesDeadZone) +
         std::clamp(kAgreementWeight * weighed(agreement, kAgreementDeadZone), -kAgreementMost,
                    kAgreementMost);
}

int32_t combExtremesOf(int32_t blocks) {
  const int32_t q = static_cast<int32_t>(std::lround(blocks * kCombExtremeShare));
  return std::min(blocks, std::max(q, kCombExtremesMin));
}

CombEvidence combEvidenceOf(const uint32_t* sourceBlocks, const uint32_t* shiftedBlocks,
                            int32_t blocks, int64_t* scratch) {
  CombEvidence e{0, 0, 0, 0, 0};
  if (blocks <= 0) return e;
  const int32_t q = combExtremesOf(blocks);
  // The q largest differences each way (as magnitudes): only differences
  // that point that way count.
  Largest toward{scratch, q};
  Largest against{scratch + q, q};
  // Whole sums, exact: the squares in two 64-bit words (a square is below
  // 2^64, so each addition carries at most one), which also keeps the loop
  // free of a floating-point addition's latency.
  uint64_t source = 0, shifted = 0, magnitudeSum = 0, squaresLow = 0, squaresHigh = 0;
  int64_t total = 0;
  for (int32_t i = 0; i < blocks; ++i) {
    source += sourceBlocks[i];
    shifted += shiftedBlocks[i];
    const int64_t d = static_cast<int64_t>(sourceBlocks[i]) - shiftedBlocks[i];
    total += d;
    const int64_t up = d > 0 ? d : 0, down = d < 0 ? -d : 0;
    const uint64_t size = static_cast<uint64_t>(up + down);
    const uint64_t square = size * size;
    squaresLow += square;
    squaresHigh += squaresLow < square ? 1 : 0;
    magnitudeSum += size;
    toward.offer(up);
    against.offer(down);
  }
  e.sourceEnergy = static_cast<double>(source);
  e.shiftedEnergy = static_cast<double>(shifted);
  const double sum = static_cast<double>(total);
  const double magnitude = static_cast<double>(magnitudeSum);
  const double squares =
      static_cast<double>(squaresHigh) * 18446744073709551616.0 + static_cast<double>(squaresLow);
  e.agreement = squares > 0 ? sum / std::sqrt(squares) : 0.0;
  // Each way, the extremes against what q ordinary blocks differ by (the
  // mean difference, which the extremes themselves raise by only q / blocks
  // of theirs) and the least difference that counts.
  const double ordinary = static_cast<double>(q) * (magnitude / blocks + kLeastDifference);
  e.extremes = std::log((toward.sum() + ordinary) / (against.sum() + ordinary));
  e.evidence = evidenceOfReadings(e.extremes, e.agreement);
  return e;
}

}  // namespace kelbrin
