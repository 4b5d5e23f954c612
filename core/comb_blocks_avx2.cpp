// The combed-block count with AVX2: two blocks of 16 8-bit samples per vector
// (a last odd block with the SSE2 instructions of the same file), one block of
// 16-bit samples.

#include <immintrin.h>

#include "core/comb_blocks_simd.h"

namespace kelbrin {
namespace {

// The vector operations countCombedBlocksSimd is instantiated with. Each counting function writes
// one count per block it covers into n: two for combed, one for combedBlock and combed16.
struct Avx2 {
  using V = __m256i;
  static constexpr int32_t kBlocks = 2;
  static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static V splat(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static void combed(V a, V b, V c, V t, uint32_t* n) {
    const V hi = _mm256_max_epu8(a, c), lo = _mm256_min_epu8(a, c);
    // Saturating subtraction stops at 0, so a byte of out is nonzero only when b lies beyond the
    // range by more than t. With hi 80 and t 8, b = 89 leaves 1 and is combed, while b = 88 leaves
    // 0.
    const V out = _mm256_or_si256(_mm256_subs_epu8(_mm256_subs_epu8(b, hi), t),
                                  _mm256_subs_epu8(_mm256_subs_epu8(lo, b), t));
    const uint32_t clean =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(out, _mm256_setzero_si256())));
    // The mask has one bit per sample, set where it is not combed; bits 0 to 15 belong to the
    // first block, 16 to 31 to the second.
    n[0] = static_cast<uint32_t>(__builtin_popcount(~clean & 0xFFFFu));
    n[1] = static_cast<uint32_t>(__builtin_popcount(~clean >> 16));
  }
  static void combedBlock(const uint8_t* a, const uint8_t* b, const uint8_t* c, V t, uint32_t* n) {
    using H = __m128i;
    const H tt = _mm256_castsi256_si128(t);
    const H x = _mm_loadu_si128(reinterpret_cast<const H*>(a));
    const H y = _mm_loadu_si128(reinterpret_cast<const H*>(b));
    const H z = _mm_loadu_si128(reinterpret_cast<const H*>(c));
    const H hi = _mm_max_epu8(x, z), lo = _mm_min_epu8(x, z);
    const H out = _mm_or_si128(_mm_subs_epu8(_mm_subs_epu8(y, hi), tt),
                               _mm_subs_epu8(_mm_subs_epu8(lo, y), tt));
    const uint32_t clean =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128())));
    // Only 16 mask bits are real here; without the 0xFFFF, the inverted upper half would add 16 to
    // every count.
    n[0] = static_cast<uint32_t>(__builtin_popcount(~clean & 0xFFFFu));
  }
  static V splat16(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static void combed16(const uint8_t* a, const uint8_t* b, const uint8_t* c, V t, uint32_t* n) {
    const V x = load(a), y = load(b), z = load(c);
    const V hi = _mm256_max_epu16(x, z), lo = _mm256_min_epu16(x, z);
    const V out = _mm256_or_si256(_mm256_subs_epu16(_mm256_subs_epu16(y, hi), t),
                                  _mm256_subs_epu16(_mm256_subs_epu16(lo, y), t));
    const uint32_t clean = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(out, _mm256_setzero_si256())));
    // The byte mask gives each 16-bit sample two equal bits, hence the halving: 5 combed samples
    // set 10 bits.
    n[0] = static_cast<uint32_t>(__builtin_popcount(~clean)) / 2;
  }
};

}  // namespace

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksAvx2) {
  countCombedBlocksSimd<Avx2>(current, previous, previousParity, sampleBytes, threshold,
                              sourceBlocks, shiftedBlocks);
}

}  // namespace kelbrin
