// The fused frame pass with SSE2, the baseline of both builds.

#include <emmintrin.h>

#include "core/frame_pass_simd.h"

namespace kelbrin {
namespace {

struct Sse2 {
  using V = __m128i;
  static constexpr int32_t kPixels = 4;

  static V zero() { return _mm_setzero_si128(); }
  static V load(const Pixel* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(Pixel* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V load(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
  static void store(uint16_t* p, V v) { _mm_store_si128(reinterpret_cast<V*>(p), v); }

  // Blue and red side by side in 16-bit halves, summed by one multiply-add,
  // then green; 32-bit lanes packed to 16.
  static V brightness4(V p) {
    const V blueRed = _mm_and_si128(p, _mm_set1_epi32(0x00FF00FF));
    const V green = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xFF));
    return _mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi16(1)), green);
  }
  static V brightness(V lo, V hi) { return _mm_packs_epi32(brightness4(lo), brightness4(hi)); }

  // (a & b) + (a ^ b) / 2 per byte, top byte cleared.
  static V average(V a, V b) {
    const V half = _mm_srli_epi16(
        _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(static_cast<char>(0xFE))), 1);
    return _mm_and_si128(_mm_add_epi8(_mm_and_si128(a, b), half), _mm_set1_epi32(0x00FFFFFF));
  }

  static V mean(V a, V c) { return _mm_srli_epi16(_mm_add_epi16(a, c), 1); }
  static V absoluteDifference(V a, V b) {
    const V d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
  }
  static V add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V widen(V lanes16) { return _mm_madd_epi16(lanes16, _mm_set1_epi16(1)); }
  static V add32(V a, V b) { return _mm_add_epi32(a, b); }
  static uint64_t sumLanes(V v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  }
};

}  // namespace

KELBRIN_FRAME_PASS(framePassSse2) {
  return framePassSimd<Sse2>(source, previous, frameNumber, output, writeShifted);
}

}  // namespace kelbrin
