// The plane composition with SSE2, the baseline of both builds.

#include <emmintrin.h>

#include "core/plane_kernels_simd.h"

namespace kelbrin {
namespace {

struct Sse2 {
  using V = __m128i;
  static constexpr int32_t kBytes = 16;

  static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

  // pavg rounds up, (a + b + 1) / 2; it is one more than the floor exactly
  // when a + b is odd, which is the low bit of a ^ b.
  static V mean8(V a, V b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
  }
  static V mean16(V a, V b) {
    return _mm_sub_epi16(_mm_avg_epu16(a, b),
                         _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi16(1)));
  }
};

}  // namespace

KELBRIN_COMPOSE_PLANE(composeShiftedPlaneSse2) {
  composePlaneSimd<Sse2>(source, previous, output, fieldParity, sampleBytes);
}

}  // namespace kelbrin
