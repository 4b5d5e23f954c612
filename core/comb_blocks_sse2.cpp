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
};

}  // namespace

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksSse2) {
  countCombedBlocksSimd<Sse2>(current, previous, previousParity, sampleBytes, threshold,
                              sourceBlocks, shiftedBlocks);
}

}  // namespace kelbrin
