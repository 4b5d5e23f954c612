#pragma once
// The combed-block count for 8-bit samples, written once over a set of vector
// primitives and instantiated per instruction set (comb_blocks_sse2.cpp,
// _avx2.cpp). Only those files include this header.
//
// A primitives set `Ops` gives `kBlocks`, the blocks of kCombBlock 8-bit
// samples one vector holds, and `combed(a, b, c, t, n)`: for the samples of
// rows above (a), centre (b) and below (c), the combed samples of each block
// as counts: b - max(a, c) > t or min(a, c) - b > t, done with saturating
// subtractions (t is 0 to 255); `combedBlock` the same for one block from
// memory; `combed16(a, b, c, t, n)` one block of 16-bit samples from memory
// (t is 0 to 65535, splat16). Negative thresholds go to the reference.

#include <cstring>

#include "core/comb_blocks.h"

namespace kelbrin {
namespace {

template <class Ops>
void countRowSimd(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t across,
                  typename Ops::V t, uint16_t* counts) {
  int32_t block = 0;
  for (; block + Ops::kBlocks <= across; block += Ops::kBlocks) {
    const int32_t x = block * kCombBlock;
    uint32_t n[Ops::kBlocks];
    Ops::combed(Ops::load(up + x), Ops::load(mid + x), Ops::load(down + x), t, n);
    for (int32_t i = 0; i < Ops::kBlocks; ++i) {
      counts[block + i] = static_cast<uint16_t>(counts[block + i] + n[i]);
    }
  }
  for (; block < across; ++block) {
    const int32_t x = block * kCombBlock;
    uint32_t n[1];
    Ops::combedBlock(up + x, mid + x, down + x, t, n);
    counts[block] = static_cast<uint16_t>(counts[block] + n[0]);
  }
}

template <class Ops>
void countRowSimd16(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t across,
                    typename Ops::V t, uint16_t* counts) {
  for (int32_t block = 0; block < across; ++block) {
    const int32_t x = block * kCombBlock * 2;
    uint32_t n[1];
    Ops::combed16(up + x, mid + x, down + x, t, n);
    counts[block] = static_cast<uint16_t>(counts[block] + n[0]);
  }
}

template <class Ops>
void countCombedBlocksSimd(const PlaneView& current, const PlaneView& previous,
                           int32_t previousParity, int32_t sampleBytes, int32_t threshold,
                           uint16_t* sourceBlocks, uint16_t* shiftedBlocks) {
  if ((sampleBytes != 1 && sampleBytes != 2) || threshold < 0) {
    countCombedBlocksScalar(current, previous, previousParity, sampleBytes, threshold, sourceBlocks,
                            shiftedBlocks);
    return;
  }
  const bool wide = sampleBytes == 2;
  const int32_t across = combBlocksAcross(current.rowBytes / sampleBytes);
  const int32_t down = combBlocksDown(current.rows);
  const size_t blocks = static_cast<size_t>(across) * static_cast<size_t>(down);
  if (blocks == 0) return;
  std::memset(sourceBlocks, 0, blocks * sizeof(uint16_t));
  std::memset(shiftedBlocks, 0, blocks * sizeof(uint16_t));
  const int32_t parity = previousParity & 1;
  const typename Ops::V t =
      wide ? Ops::splat16(static_cast<uint16_t>(threshold < 65535 ? threshold : 65535))
           : Ops::splat(static_cast<uint8_t>(threshold < 255 ? threshold : 255));
  const auto countRow = wide ? countRowSimd16<Ops> : countRowSimd<Ops>;
  const auto rowOf = [](const PlaneView& p, int32_t r) {
    return p.data + static_cast<ptrdiff_t>(r) * p.pitch;
  };
  const auto shiftedRow = [&](int32_t r) {
    return (r & 1) == parity ? rowOf(previous, r) : rowOf(current, r);
  };
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    const size_t band = static_cast<size_t>((r - 1) / kCombBlock) * static_cast<size_t>(across);
    countRow(rowOf(current, r - 1), rowOf(current, r), rowOf(current, r + 1), across, t,
             sourceBlocks + band);
    countRow(shiftedRow(r - 1), shiftedRow(r), shiftedRow(r + 1), across, t, shiftedBlocks + band);
  }
}

}  // namespace
}  // namespace kelbrin
