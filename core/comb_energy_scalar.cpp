// The reference of the comb energy.

#include <cstring>

#include "core/comb_energy_impl.h"

namespace kelbrin {
namespace {

// Sample x of a row as it is measured; rows of 16-bit samples need not be
// aligned.
int32_t sampleAt(const uint8_t* row, int32_t x, int32_t sampleBytes, int32_t shift) {
  if (sampleBytes == 1) return row[x];
  uint16_t v;
  std::memcpy(&v, row + 2 * x, sizeof v);
  const int32_t top = v >> shift;
  return top < 255 ? top : 255;
}

int32_t pairAt(const uint8_t* row, int32_t j, int32_t sampleBytes, int32_t shift) {
  return sampleAt(row, 2 * j, sampleBytes, shift) + sampleAt(row, 2 * j + 1, sampleBytes, shift);
}

// Adds one centre row to the blocks of its band: the frame's own pairs and
// the previous frame's, each against the frame's rows above and below, and
// how far their samples are apart.
void addRow(const uint8_t* up, const uint8_t* own, const uint8_t* before, const uint8_t* down,
            int32_t across, int32_t sampleBytes, int32_t shift, uint32_t* ownBlocks,
            uint32_t* previousBlocks, uint32_t* differenceBlocks) {
  for (int32_t block = 0; block < across; ++block) {
    uint32_t e = 0, f = 0, d = 0;
    for (int32_t j = block * kCombPairs; j < (block + 1) * kCombPairs; ++j) {
      const int32_t around =
          pairAt(up, j, sampleBytes, shift) + pairAt(down, j, sampleBytes, shift);
      const int32_t r = 2 * pairAt(own, j, sampleBytes, shift) - around;
      const int32_t t = 2 * pairAt(before, j, sampleBytes, shift) - around;
      e += static_cast<uint32_t>(r * r);
      f += static_cast<uint32_t>(t * t);
    }
    for (int32_t x = block * kCombBlock; x < (block + 1) * kCombBlock; ++x) {
      const int32_t b = sampleAt(own, x, sampleBytes, shift);
      const int32_t p = sampleAt(before, x, sampleBytes, shift);
      d += static_cast<uint32_t>(b > p ? b - p : p - b);
    }
    ownBlocks[block] += e;
    previousBlocks[block] += f;
    differenceBlocks[block] += d;
  }
}

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksScalar) {
  const int32_t across = combBlocksAcross(current.rowBytes / sampleBytes);
  const int32_t down = combBlocksDown(current.rows);
  const size_t count = static_cast<size_t>(across) * static_cast<size_t>(down);
  if (count == 0) return;
  for (int p = 0; p < 2; ++p) {
    std::memset(blocks.own[p], 0, count * sizeof(uint32_t));
    std::memset(blocks.previous[p], 0, count * sizeof(uint32_t));
    std::memset(blocks.difference[p], 0, count * sizeof(uint32_t));
  }
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    const int p = r & 1;
    const size_t band = static_cast<size_t>((r - 1) / kCombBlock) * static_cast<size_t>(across);
    addRow(planeRow(current, r - 1), planeRow(current, r), planeRow(previous, r),
           planeRow(current, r + 1), across, sampleBytes, shift, blocks.own[p] + band,
           blocks.previous[p] + band, blocks.difference[p] + band);
  }
}

}  // namespace kelbrin
