#pragma once
// The comb energy level by level: for the kernels' own files, the table and
// the tests' harness. Everything else calls combEnergyBlocks or chooses
// through combEnergyLevels().

#include "core/comb_energy.h"

namespace kelbrin {

KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksScalar);
KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksSse2);
KELBRIN_COMB_ENERGY_BLOCKS(combEnergyBlocksAvx2);

}  // namespace kelbrin
