/*
 * Assigns the settings one field at a time, leaving the raw block's padding bytes as they were.
 */
#include "core/shift_settings.h"

namespace kelbrin {

void resetToDefaults(ShiftSettings& settings) {
  settings.startShifted = 0;
  settings.shifted = 0;
  settings.showState = 0;
  settings.engageThreshold = kDefaultThreshold;
  settings.revertThreshold = kDefaultThreshold;
  settings.writeScript = 0;
}

}  // namespace kelbrin
