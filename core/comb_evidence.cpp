#include "core/comb_evidence.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/comb_energy.h"

namespace kelbrin {
namespace {

// The least difference the extremes are weighed against, per block at 8
// bits: a block's rows of the previous frame's parity each 4 levels off
// their neighbours' mean (residuals of 8), a quarter of what makes a block
// visibly combed. Where a still picture's coding leaves its blocks differing
// by less, the extremes read near 0 however unevenly the little is spread.
constexpr double kLeastDifference8 = kCombBlock / 2 * kCombBlock * 8.0 * 8.0;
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
// smallest of them.
template <class Greater>
struct Largest {
  int64_t* heap;
  int32_t capacity;
  int32_t size = 0;
  void offer(int64_t v) {
    if (size < capacity) {
      heap[size++] = v;
      std::push_heap(heap, heap + size, Greater());
    } else if (Greater()(v, heap[0])) {
      std::pop_heap(heap, heap + size, Greater());
      heap[size - 1] = v;
      std::push_heap(heap, heap + size, Greater());
    }
  }
  double sum() const {
    double s = 0;
    for (int32_t i = 0; i < size; ++i) s += static_cast<double>(heap[i]);
    return s;
  }
};

}  // namespace

double evidenceOfReadings(double extremes, double agreement) {
  return kExtremesWeight * weighed(extremes, kExtremesDeadZone) +
         std::clamp(kAgreementWeight * weighed(agreement, kAgreementDeadZone), -kAgreementMost,
                    kAgreementMost);
}

int32_t combMeasuredBits(int32_t bitDepth) {
  return bitDepth <= 8 ? 8 : std::min(bitDepth, kCombEnergyBits);
}

int32_t combExtremesOf(int32_t blocks) {
  const int32_t q = static_cast<int32_t>(std::lround(blocks * kCombExtremeShare));
  return std::min(blocks, std::max(q, kCombExtremesMin));
}

CombEvidence combEvidenceOf(const uint32_t* sourceBlocks, const uint32_t* shiftedBlocks,
                            int32_t blocks, int32_t measuredBits, int64_t* scratch) {
  CombEvidence e{0, 0, 0, 0, 0};
  if (blocks <= 0) return e;
  const int32_t q = combExtremesOf(blocks);
  // The q largest differences each way (as magnitudes): only differences
  // that point that way count.
  Largest<std::greater<int64_t>> toward{scratch, q};
  Largest<std::greater<int64_t>> against{scratch + q, q};
  double sum = 0, squares = 0, magnitude = 0;
  for (int32_t i = 0; i < blocks; ++i) {
    e.sourceEnergy += sourceBlocks[i];
    e.shiftedEnergy += shiftedBlocks[i];
    const int64_t d = static_cast<int64_t>(sourceBlocks[i]) - shiftedBlocks[i];
    const double x = static_cast<double>(d);
    sum += x;
    squares += x * x;
    magnitude += std::fabs(x);
    if (d > 0) toward.offer(d);
    if (d < 0) against.offer(-d);
  }
  e.agreement = squares > 0 ? sum / std::sqrt(squares) : 0.0;
  // Each way, the extremes against what q ordinary blocks differ by (the
  // mean difference, which the extremes themselves raise by only q / blocks
  // of theirs) and the least difference that counts.
  const double least = std::ldexp(kLeastDifference8, 2 * (measuredBits - 8));
  const double ordinary = static_cast<double>(q) * (magnitude / blocks + least);
  e.extremes = std::log((toward.sum() + ordinary) / (against.sum() + ordinary));
  e.evidence = evidenceOfReadings(e.extremes, e.agreement);
  return e;
}

}  // namespace kelbrin
