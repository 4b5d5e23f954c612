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

uint32_t sumOf(V s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

V squares(V b, V ac) {
  const V r = _mm_sub_epi16(_mm_add_epi16(b, b), ac);
  return _mm_madd_epi16(r, r);
}

// |a - b| of 16-bit samples of at most 10 bits, summed in pairs.
V differences(V a, V b) {
  return _mm_madd_epi16(_mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)), _mm_set1_epi16(1));
}

struct Sse2Common {
  static constexpr int32_t kBlocks = 1;
  using Sum = V;
  static Sum zero() { return _mm_setzero_si128(); }
  static void store(Sum s, uint32_t* out) { out[0] = sumOf(s); }
};

// Samples 0-7 and 8-15 as 16-bit words.
struct Wide {
  V lo, hi;
};

Wide added(const Wide& a, const Wide& c) {
  return Wide{_mm_add_epi16(a.lo, c.lo), _mm_add_epi16(a.hi, c.hi)};
}

V squares(const Wide& b, const Wide& ac) {
  return _mm_add_epi32(squares(b.lo, ac.lo), squares(b.hi, ac.hi));
}

struct Sse2Bytes : Sse2Common {
  struct Row {
    V raw;  // the 16 bytes, for their differences
    Wide wide;
  };
  static Row load(const uint8_t* p, int32_t) {
    const V v = loadu(p), z = _mm_setzero_si128();
    return Row{v, Wide{_mm_unpacklo_epi8(v, z), _mm_unpackhi_epi8(v, z)}};
  }
  static Wide around(const Row& a, const Row& c) { return added(a.wide, c.wide); }
  static void add(Sum& s, const Row& b, const Wide& ac) {
    s = _mm_add_epi32(s, squares(b.wide, ac));
  }
  // Two sums of 8 bytes' differences, each well below 2^32: summed as the
  // 32-bit words of an accumulator, the upper halves add 0.
  static void addDifference(Sum& s, const Row& b, const Row& p) {
    s = _mm_add_epi64(s, _mm_sad_epu8(b.raw, p.raw));
  }
};

struct Sse2Words : Sse2Common {
  using Row = Wide;
  static V measured(V v, int32_t shift) {
    return _mm_and_si128(_mm_srl_epi16(v, _mm_cvtsi32_si128(shift)),
                         _mm_set1_epi16((1 << kCombEnergyBits) - 1));
  }
  static Row load(const uint8_t* p, int32_t shift) {
    return Row{measured(loadu(p), shift), measured(loadu(p + 16), shift)};
  }
  static Wide around(const Row& a, const Row& c) { return added(a, c); }
  static void add(Sum& s, const Row& b, const Wide& ac) { s = _mm_add_epi32(s, squares(b, ac)); }
  static void addDifference(Sum& s, const Row& b, const Row& p) {
    s = _mm_add_epi32(s, _mm_add_epi32(differences(b.lo, p.lo), differences(b.hi, p.hi)));
  }
};

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksSse2) {
  if (sampleBytes == 1) {
    measureBlocks<Sse2Bytes, Sse2Bytes>(current, previous, sampleBytes, shift, blocks);
  } else if (sampleBytes == 2) {
    measureBlocks<Sse2Words, Sse2Words>(current, previous, sampleBytes, shift, blocks);
  } else {
    combEnergyBlocksScalar(current, previous, sampleBytes, shift, blocks);
  }
}

}  // namespace kelbrin
