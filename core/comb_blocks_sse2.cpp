// The combed-block count with SSE2, the baseline of both builds: one block of
// 16 samples per vector.

#include <emmintrin.h>

#include "core/comb_blocks_simd.h"

namespace kelbrin {
namespace {

struct Sse2 {
  using V = __m128i;
  static constexpr int32_t kBlocks = 1;
  static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static V splat(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static void combed(V a, V b, V c, V t, uint32_t* n) {
    const V hi = _mm_max_epu8(a, c), lo = _mm_min_epu8(a, c);
    const V out = _mm_or_si128(_mm_subs_epu8(_mm_subs_epu8(b, hi), t),
                               _mm_subs_epu8(_mm_subs_epu8(lo, b), t));
    const uint32_t clean =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128())));
    n[0] = static_cast<uint32_t>(__builtin_popcount(~clean & 0xFFFFu));
  }
  static void combedBlock(const uint8_t* a, const uint8_t* b, const uint8_t* c, V t, uint32_t* n) {
    combed(load(a), load(b), load(c), t, n);
  }
  static V splat16(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
  // Two vectors of 8 samples. SSE2 has no unsigned 16-bit max and min:
  // with d = a -sat c, max = c + d and min = a - d.
  static void combed16(const uint8_t* a, const uint8_t* b, const uint8_t* c, V t, uint32_t* n) {
    uint32_t count = 0;
    for (int32_t half = 0; half < 32; half += 16) {
      const V x = load(a + half), y = load(b + half), z = load(c + half);
      const V d = _mm_subs_epu16(x, z);
      const V hi = _mm_add_epi16(z, d), lo = _mm_sub_epi16(x, d);
      const V out = _mm_or_si128(_mm_subs_epu16(_mm_subs_epu16(y, hi), t),
                                 _mm_subs_epu16(_mm_subs_epu16(lo, y), t));
      const uint32_t clean =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(out, _mm_setzero_si128())));
      count += static_cast<uint32_t>(__builtin_popcount(~clean & 0xFFFFu)) / 2;
    }
    n[0] = count;
  }
};

}  // namespace

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksSse2) {
  countCombedBlocksSimd<Sse2>(current, previous, previousParity, sampleBytes, threshold,
                              sourceBlocks, shiftedBlocks);
}

}  // namespace kelbrin
