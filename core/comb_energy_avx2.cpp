// The comb energy with AVX2: two blocks of 16 bytes at a time (a last odd
// block with the 128-bit instructions of the same file), one block of 16-bit
// samples.

#include <immintrin.h>

#include "core/comb_energy_simd.h"

namespace kelbrin {
namespace {

using V = __m256i;
using H = __m128i;

V residualSquares(V b, V ac) {
  const V r = _mm256_sub_epi16(_mm256_add_epi16(b, b), ac);
  return _mm256_madd_epi16(r, r);
}

// |a - b| of 16-bit samples of at most 10 bits, summed in pairs.
V differences(V a, V b) {
  return _mm256_madd_epi16(_mm256_sub_epi16(_mm256_max_epi16(a, b), _mm256_min_epi16(a, b)),
                           _mm256_set1_epi16(1));
}

uint32_t sumOf(H s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// One block's sums, spread over all of an accumulator.
void storeOne(V s, uint32_t* out) {
  out[0] = sumOf(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}

// Unpacking works within each 128-bit lane, so lane 0 of both halves holds
// the first block's samples and lane 1 the second's.
struct Avx2Bytes {
  static constexpr int32_t kBlocks = 2;
  struct Wide {
    V lo, hi;
  };
  struct Row {
    V raw;  // the 32 bytes, for their differences
    Wide wide;
  };
  using Sum = V;
  static Sum zero() { return _mm256_setzero_si256(); }
  static Row load(const uint8_t* p, int32_t) {
    const V v = _mm256_loadu_si256(reinterpret_cast<const V*>(p)), z = _mm256_setzero_si256();
    return Row{v, Wide{_mm256_unpacklo_epi8(v, z), _mm256_unpackhi_epi8(v, z)}};
  }
  static Wide around(const Row& a, const Row& c) {
    return Wide{_mm256_add_epi16(a.wide.lo, c.wide.lo), _mm256_add_epi16(a.wide.hi, c.wide.hi)};
  }
  static void add(Sum& s, const Row& b, const Wide& ac) {
    s = _mm256_add_epi32(
        s, _mm256_add_epi32(residualSquares(b.wide.lo, ac.lo), residualSquares(b.wide.hi, ac.hi)));
  }
  // Four sums of 8 bytes' differences, two per block, each well below 2^32.
  static void addDifference(Sum& s, const Row& b, const Row& p) {
    s = _mm256_add_epi64(s, _mm256_sad_epu8(b.raw, p.raw));
  }
  static void store(Sum s, uint32_t* out) {
    out[0] = sumOf(_mm256_castsi256_si128(s));
    out[1] = sumOf(_mm256_extracti128_si256(s, 1));
  }
};

struct Avx2Words {
  static constexpr int32_t kBlocks = 1;
  using Row = V;
  using Sum = V;
  static Sum zero() { return _mm256_setzero_si256(); }
  static Row load(const uint8_t* p, int32_t shift) {
    const V v = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    return _mm256_and_si256(_mm256_srl_epi16(v, _mm_cvtsi32_si128(shift)),
                            _mm256_set1_epi16((1 << kCombEnergyBits) - 1));
  }
  static Row around(Row a, Row c) { return _mm256_add_epi16(a, c); }
  static void add(Sum& s, Row b, Row ac) { s = _mm256_add_epi32(s, residualSquares(b, ac)); }
  static void addDifference(Sum& s, Row b, Row p) { s = _mm256_add_epi32(s, differences(b, p)); }
  static void store(Sum s, uint32_t* out) { storeOne(s, out); }
};

// One block of bytes, for the last of an odd number.
struct TailBytes {
  static constexpr int32_t kBlocks = 1;
  using Row = V;  // the block's 16 samples widened
  using Sum = V;
  static Sum zero() { return _mm256_setzero_si256(); }
  static Row load(const uint8_t* p, int32_t) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const H*>(p)));
  }
  static Row around(Row a, Row c) { return _mm256_add_epi16(a, c); }
  static void add(Sum& s, Row b, Row ac) { s = _mm256_add_epi32(s, residualSquares(b, ac)); }
  static void addDifference(Sum& s, Row b, Row p) { s = _mm256_add_epi32(s, differences(b, p)); }
  static void store(Sum s, uint32_t* out) { storeOne(s, out); }
};

}  // namespace

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksAvx2) {
  if (sampleBytes == 1) {
    measureBlocks<Avx2Bytes, TailBytes>(current, previous, sampleBytes, shift, blocks);
  } else if (sampleBytes == 2) {
    measureBlocks<Avx2Words, Avx2Words>(current, previous, sampleBytes, shift, blocks);
  } else {
    combEnergyBlocksScalar(current, previous, sampleBytes, shift, blocks);
  }
}

}  // namespace kelbrin
