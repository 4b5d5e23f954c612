#include "core/comb_blocks.h"

namespace kelbrin {

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocks) {
  countCombedBlocksScalar(current, previous, previousParity, sampleBytes, threshold, sourceBlocks,
                          shiftedBlocks);
}

}  // namespace kelbrin
