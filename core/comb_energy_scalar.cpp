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
  return (v >> shift) & ((1 << kCombEnergyBits) - 1);
}

// Adds the energies of one row of the previous frame's parity to the blocks
// of its band: the frame's own sample and the previous frame's, each against
// the frame's rows above and below.
void addRow(const uint8_t* up, const uint8_t* own, const uint8_t* before, const uint8_t* down,
            int32_t across, int32_t sampleBytes, int32_t shift, uint32_t* source,
            uint32_t* shifted) {
  for (int32_t block = 0; block < across; ++block) {
    uint32_t e = 0, f = 0;
    for (int32_t x = block * kCombBlock; x < (block + 1) * kCombBlock; ++x) {
      const int32_t around =
          sampleAt(up, x, sampleBytes, shift) + sampleAt(down, x, sampleBytes, shift);
      const int32_t r = 2 * sampleAt(own, x, sampleBytes, shift) - around;
      const int32_t t = 2 * sampleAt(before, x, sampleBytes, shift) - around;
      e += static_cast<uint32_t>(r * r);
      f += static_cast<uint32_t>(t * t);
    }
    source[block] += e;
    shifted[block] += f;
  }
}

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksScalar) {
  const int32_t across = combBlocksAcross(current.rowBytes / sampleBytes);
  const int32_t down = combBlocksDown(current.rows);
  const size_t blocks = static_cast<size_t>(across) * static_cast<size_t>(down);
  if (blocks == 0) return;
  std::memset(sourceBlocks, 0, blocks * sizeof(uint32_t));
  std::memset(shiftedBlocks, 0, blocks * sizeof(uint32_t));
  const int32_t parity = previousParity & 1;
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    if ((r & 1) != parity) continue;
    const size_t band = static_cast<size_t>((r - 1) / kCombBlock) * static_cast<size_t>(across);
    addRow(planeRow(current, r - 1), planeRow(current, r), planeRow(previous, r),
           planeRow(current, r + 1), across, sampleBytes, shift, sourceBlocks + band,
           shiftedBlocks + band);
  }
}

}  // namespace kelbrin
