// The plane composition with AVX2: twice the bytes per instruction. Built
// with -mavx2 and only called where the CPU and the system support it.

#include <immintrin.h>

#include "core/plane_kernels_simd.h"

namespace kelbrin {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int32_t kBytes = 32;

  static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }

  // pavg rounds up; see plane_kernels_sse2.cpp.
  static V mean8(V a, V b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                           _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
  }
  static V mean16(V a, V b) {
    return _mm256_sub_epi16(_mm256_avg_epu16(a, b),
                            _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi16(1)));
  }
};

}  // namespace

KELBRIN_COMPOSE_PLANE(composeShiftedPlaneAvx2) {
  composePlaneSimd<Avx2>(source, previous, output, fieldParity, sampleBytes);
}

}  // namespace kelbrin
