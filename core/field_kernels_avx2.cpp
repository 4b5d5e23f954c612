// The fused frame pass with AVX2: twice the columns per instruction. Built
// with -mavx2 and only called where the CPU and the system support it.

#include <immintrin.h>

#include "core/frame_pass_simd.h"

namespace kelbrin {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int32_t kPixels = 8;

  static V zero() { return _mm256_setzero_si256(); }
  static V load(const Pixel* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static void store(Pixel* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  static V load(const uint16_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
  static void store(uint16_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }

  static V brightness8(V p) {
    const V blueRed = _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF));
    const V green = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xFF));
    return _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_set1_epi16(1)), green);
  }
  // Packs within 128-bit halves: the column order differs from the pixels'
  // but is the same in every row, which is all the comb terms need.
  static V brightness(V lo, V hi) { return _mm256_packs_epi32(brightness8(lo), brightness8(hi)); }

  static V average(V a, V b) {
    const V half = _mm256_srli_epi16(
        _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(static_cast<char>(0xFE))), 1);
    return _mm256_and_si256(_mm256_add_epi8(_mm256_and_si256(a, b), half),
                            _mm256_set1_epi32(0x00FFFFFF));
  }

  static V mean(V a, V c) { return _mm256_srli_epi16(_mm256_add_epi16(a, c), 1); }
  static V absoluteDifference(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
  static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V widen(V lanes16) { return _mm256_madd_epi16(lanes16, _mm256_set1_epi16(1)); }
  static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static uint64_t sumLanes(V v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  }
};

}  // namespace

KELBRIN_FRAME_PASS(framePassAvx2) {
  return framePassSimd<Avx2>(source, previous, frameNumber, output, writeShifted);
}

}  // namespace kelbrin
