// The comb energy with AVX2: two blocks of 16 samples at a time (a last odd
// block with the 128-bit instructions of the same file).

#include <immintrin.h>

#include "core/comb_energy_simd.h"

namespace kelbrin {
namespace {

using V = __m256i;
using H = __m128i;

// Two blocks' 32 samples as bytes, and their 16 pairs' sums as 16-bit
// words; each 128-bit lane holds one block.
struct Row {
  V bytes, pairs;
};

Row rowOf(V bytes) {
  return Row{bytes, _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1))};
}

struct Avx2Bytes {
  static constexpr int32_t kBlocks = 2;
  using Row = kelbrin::Row;
  using Sum = V;
  static Sum zero() { return _mm256_setzero_si256(); }
  static Row load(const uint8_t* p, int32_t) {
    return rowOf(_mm256_loadu_si256(reinterpret_cast<const V*>(p)));
  }
  static V around(const Row& a, const Row& c) { return _mm256_add_epi16(a.pairs, c.pairs); }
  static void add(Sum& s, const Row& b, V ac) {
    const V r = _mm256_sub_epi16(_mm256_add_epi16(b.pairs, b.pairs), ac);
    s = _mm256_add_epi32(s, _mm256_madd_epi16(r, r));
  }
  // Four sums of 8 bytes' differences, two per block, each well below 2^32.
  static void addDifference(Sum& s, const Row& b, const Row& p) {
    s = _mm256_add_epi64(s, _mm256_sad_epu8(b.bytes, p.bytes));
  }
  // The four energies of each block summed at once (each lane's [own odd,
  // previous odd, own even, previous even]), the differences' 64-bit halves
  // (each below 2^32) interleaved and summed ([odd, even, odd, even]).
  static void storeSums(V ownOdd, V previousOdd, V differenceOdd, V ownEven, V previousEven,
                        V differenceEven, const CombBlockArrays& blocks, size_t at) {
    const V energies = _mm256_hadd_epi32(_mm256_hadd_epi32(ownOdd, previousOdd),
                                         _mm256_hadd_epi32(ownEven, previousEven));
    const V both = _mm256_or_si256(differenceOdd, _mm256_slli_epi64(differenceEven, 32));
    const V differences =
        _mm256_add_epi32(both, _mm256_shuffle_epi32(both, _MM_SHUFFLE(1, 0, 3, 2)));
    alignas(32) uint32_t e[8], d[8];
    _mm256_store_si256(reinterpret_cast<V*>(e), energies);
    _mm256_store_si256(reinterpret_cast<V*>(d), differences);
    for (int b = 0; b < 2; ++b) {
      blocks.own[1][at + b] = e[4 * b];
      blocks.previous[1][at + b] = e[4 * b + 1];
      blocks.own[0][at + b] = e[4 * b + 2];
      blocks.previous[0][at + b] = e[4 * b + 3];
      blocks.difference[1][at + b] = d[4 * b];
      blocks.difference[0][at + b] = d[4 * b + 1];
    }
  }
};

// Words by their top 8 bits (the shift leaves them below 2^15, so packing
// saturates exactly at 255); packing works within lanes, and the quarters
// are put back in order.
struct Avx2Words : Avx2Bytes {
  static Row load(const uint8_t* p, int32_t shift) {
    const H count = _mm_cvtsi32_si128(shift);
    const V lo = _mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const V*>(p)), count);
    const V hi = _mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const V*>(p + 32)), count);
    return rowOf(_mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0)));
  }
};

// One block, for the last of an odd number.
struct TailRow {
  H bytes, pairs;
};

struct TailBytes : StoreEach<TailBytes> {
  static constexpr int32_t kBlocks = 1;
  using Row = TailRow;
  using Sum = H;
  static Sum zero() { return _mm_setzero_si128(); }
  static Row of(H bytes) { return Row{bytes, _mm_maddubs_epi16(bytes, _mm_set1_epi8(1))}; }
  static Row load(const uint8_t* p, int32_t) {
    return of(_mm_loadu_si128(reinterpret_cast<const H*>(p)));
  }
  static H around(const Row& a, const Row& c) { return _mm_add_epi16(a.pairs, c.pairs); }
  static void add(Sum& s, const Row& b, H ac) {
    const H r = _mm_sub_epi16(_mm_add_epi16(b.pairs, b.pairs), ac);
    s = _mm_add_epi32(s, _mm_madd_epi16(r, r));
  }
  static void addDifference(Sum& s, const Row& b, const Row& p) {
    s = _mm_add_epi64(s, _mm_sad_epu8(b.bytes, p.bytes));
  }
  static void store(Sum s, uint32_t* out) { out[0] = sumOf(s); }
};

struct TailWords : TailBytes {
  static Row load(const uint8_t* p, int32_t shift) {
    const H count = _mm_cvtsi32_si128(shift);
    const H lo = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const H*>(p)), count);
    const H hi = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const H*>(p + 16)), count);
    return of(_mm_packus_epi16(lo, hi));
  }
};

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksAvx2) {
  if (sampleBytes == 1) {
    measureBlocks<Avx2Bytes, TailBytes>(current, previous, sampleBytes, shift, blocks);
  } else if (sampleBytes == 2 && shift > 0) {
    measureBlocks<Avx2Words, TailWords>(current, previous, sampleBytes, shift, blocks);
  } else {
    combEnergyBlocksScalar(current, previous, sampleBytes, shift, blocks);
  }
}

}  // namespace kelbrin
