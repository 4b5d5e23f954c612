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

struct Sse2Common {
  static constexpr int32_t kBlocks = 1;
  struct Row {
    V lo, hi;  // samples 0-7 and 8-15
  };
  using Sum = V;
  static Sum zero() { return _mm_setzero_si128(); }
  static Row around(const Row& a, const Row& c) {
    return Row{_mm_add_epi16(a.lo, c.lo), _mm_add_epi16(a.hi, c.hi)};
  }
  // Multiplies each residual by itself and adds neighbouring pairs, giving four 32-bit sums from
  // eight samples. With samples of at most 10 bits a residual lies within 2046 either way, so the
  // 16-bit arithmetic cannot wrap.
  static V squares(V b, V ac) {
    const V r = _mm_sub_epi16(_mm_add_epi16(b, b), ac);
    return _mm_madd_epi16(r, r);
  }
  static void add(Sum& s, const Row& b, const Row& ac) {
    s = _mm_add_epi32(s, _mm_add_epi32(squares(b.lo, ac.lo), squares(b.hi, ac.hi)));
  }
  // Folds the four sums into one: 1, 2, 3, 4 becomes 4, 6 in the low half, then 10 in the lowest
  // lane.
  static void store(Sum s, uint32_t* out) {
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  }
};

struct Sse2Bytes : Sse2Common {
  // Interleaving with zero widens the bytes to 16 bits without sign extension; the shift is
  // ignored for bytes.
  static Row load(const uint8_t* p, int32_t) {
    const V v = loadu(p), z = _mm_setzero_si128();
    return Row{_mm_unpacklo_epi8(v, z), _mm_unpackhi_epi8(v, z)};
  }
};

struct Sse2Words : Sse2Common {
  // Masking after the shift holds a sample to 1023 even if its word carries higher bits, which the
  // signed 16-bit residuals in squares rely on.
  static V measured(V v, int32_t shift) {
    return _mm_and_si128(_mm_srl_epi16(v, _mm_cvtsi32_si128(shift)),
                         _mm_set1_epi16((1 << kCombEnergyBits) - 1));
  }
  static Row load(const uint8_t* p, int32_t shift) {
    return Row{measured(loadu(p), shift), measured(loadu(p + 16), shift)};
  }
};

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksSse2) {
  if (sampleBytes == 1) {
    // Main and tail are the same one-block set, so the first loop in measureBlocks takes every
    // block and leaves none for the second.
    measureBlocks<Sse2Bytes, Sse2Bytes>(current, previous, previousParity, sampleBytes, shift,
                                        sourceBlocks, shiftedBlocks);
  } else if (sampleBytes == 2) {
    measureBlocks<Sse2Words, Sse2Words>(current, previous, previousParity, sampleBytes, shift,
                                        sourceBlocks, shiftedBlocks);
  } else {
    combEnergyBlocksScalar(current, previous, previousParity, sampleBytes, shift, sourceBlocks,
                           shiftedBlocks);
  }
}

}  // namespace kelbrin
