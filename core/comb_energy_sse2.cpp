// The comb energy with SSE2, the baseline of both builds: one block of 16
// samples at a time.

#include <emmintrin.h>

#include "core/comb_energy_simd.h"

namespace kelbrin {
namespace {

using V = __m128i;

V loadu(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}

// A block's 16 samples as bytes, and its 8 pairs' sums as 16-bit words.
struct Row {
  V bytes, pairs;
};

Row rowOf(V bytes) {
  const V pairs =
      _mm_add_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0xFF)), _mm_srli_epi16(bytes, 8));
  return Row{bytes, pairs};
}

struct Sse2Bytes : StoreEach<Sse2Bytes> {
  static constexpr int32_t kBlocks = 1;
  using Row = kelbrin::Row;
  using Sum = V;
  static Sum zero() { return _mm_setzero_si128(); }
  static Row load(const uint8_t* p, int32_t) { return rowOf(loadu(p)); }
  static V around(const Row& a, const Row& c) { return _mm_add_epi16(a.pairs, c.pairs); }
  static void add(Sum& s, const Row& b, V ac) {
    const V r = _mm_sub_epi16(_mm_add_epi16(b.pairs, b.pairs), ac);
    s = _mm_add_epi32(s, _mm_madd_epi16(r, r));
  }
  // Two sums of 8 bytes' differences, each well below 2^32: summed as the
  // 32-bit words of an accumulator, the upper halves add 0.
  static void addDifference(Sum& s, const Row& b, const Row& p) {
    s = _mm_add_epi64(s, _mm_sad_epu8(b.bytes, p.bytes));
  }
  static void store(Sum s, uint32_t* out) { out[0] = sumOf(s); }
};

// Words by their top 8 bits (the shift leaves them below 2^15, so packing
// saturates exactly at 255).
struct Sse2Words : Sse2Bytes {
  static Row load(const uint8_t* p, int32_t shift) {
    const V count = _mm_cvtsi32_si128(shift);
    return rowOf(
        _mm_packus_epi16(_mm_srl_epi16(loadu(p), count), _mm_srl_epi16(loadu(p + 16), count)));
  }
};

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksSse2) {
  if (sampleBytes == 1) {
    measureBlocks<Sse2Bytes, Sse2Bytes>(current, previous, sampleBytes, shift, blocks);
  } else if (sampleBytes == 2 && shift > 0) {
    measureBlocks<Sse2Words, Sse2Words>(current, previous, sampleBytes, shift, blocks);
  } else {
    combEnergyBlocksScalar(current, previous, sampleBytes, shift, blocks);
  }
}

}  // namespace kelbrin
