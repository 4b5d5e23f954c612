#include "core/frame_evidence.h"

#include <algorithm>
#include <cmath>

#include "core/comb_energy.h"

namespace kelbrin {
namespace {

constexpr int32_t kSteadyBlocks = 4096;

size_t blocksOf(int32_t rowBytes, int32_t rows, int32_t bitDepth) {
  const int32_t samples = bitDepth > 8 ? rowBytes / 2 : rowBytes;
  return static_cast<size_t>(combBlockCount(samples, rows));
}

// Six arrays of block sums in 32-bit words, then the extremes in 64-bit ones.
size_t sumsBytes(size_t blocks) {
  return (6 * blocks * sizeof(uint32_t) + 7) / 8 * 8;
}

}  // namespace

size_t frameEvidenceWorkBytes(int32_t rowBytes, int32_t rows, int32_t bitDepth) {
  const size_t blocks = blocksOf(rowBytes, rows, bitDepth);
  const size_t extremes = static_cast<size_t>(combExtremesOf(static_cast<int32_t>(blocks)));
  return sumsBytes(blocks) + 2 * extremes * sizeof(int64_t);
}

FrameEvidence measureFrameEvidence(const PlaneView& current, const PlaneView& previous,
                                   int32_t bitDepth, void* work) {
  const size_t blocks = blocksOf(current.rowBytes, current.rows, bitDepth);
  uint32_t* sums = static_cast<uint32_t*>(work);
  const CombBlockArrays arrays{{sums, sums + blocks},
                               {sums + 2 * blocks, sums + 3 * blocks},
                               {sums + 4 * blocks, sums + 5 * blocks}};
  int64_t* scratch =
      reinterpret_cast<int64_t*>(static_cast<unsigned char*>(work) + sumsBytes(blocks));
  const int32_t sampleBytes = bitDepth > 8 ? 2 : 1;
  combEnergyBlocks(current, previous, sampleBytes, combShiftFor(bitDepth), arrays);
  FrameEvidence f{};
  const int32_t n = static_cast<int32_t>(blocks);
  // A block's change per sample: half its centre rows have the parity.
  const double perSample = 1.0 / (kCombBlock * kCombBlock / 2);
  for (int p = 0; p < 2; ++p) {
    f.field[p] = combEvidenceOf(arrays.own[p], arrays.previous[p], n, scratch);
    if (n == 0) continue;
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += arrays.difference[p][i];
    f.change[p] = static_cast<double>(total) / n * perSample;
    // The median of at most about kSteadyBlocks of them, every k-th block:
    // as steady a reading, for a tenth of a 4K frame's work.
    uint32_t* d = arrays.difference[p];
    const int32_t step = (n + kSteadyBlocks - 1) / kSteadyBlocks;
    int32_t m = 0;
    for (int32_t i = 0; i < n; i += step) d[m++] = d[i];
    std::nth_element(d, d + m / 2, d + m);
    f.steady[p] = d[m / 2] * perSample;
  }
  return f;
}

}  // namespace kelbrin
