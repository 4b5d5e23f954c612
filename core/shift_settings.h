#pragma once
// The per-instance settings record. The host allocates it as a raw block of
// sizeof(ShiftSettings) bytes and hands it to every callback, so it is a plain
// record: no pointers, no constructors, natural alignment.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kelbrin {

enum : uint8_t { kNormal = 0, kShifted = 1 };

struct ShiftSettings {
  uint8_t startShifted;     // state at frame 0 of every run
  uint8_t shifted;          // state decided for the last frame processed
  uint8_t showState;        // paint the state line (red = Shifted, green = Normal)
  int32_t engageThreshold;  // percent to exceed before switching to Shifted
  int32_t revertThreshold;  // percent to exceed before switching back to Normal
  uint8_t writeScript;      // append a Trim statement at each change of state
};

static_assert(std::is_standard_layout<ShiftSettings>::value &&
                  std::is_trivially_copyable<ShiftSettings>::value,
              "the host treats the settings as a raw block");
static_assert(offsetof(ShiftSettings, startShifted) == 0, "layout");
static_assert(offsetof(ShiftSettings, shifted) == 1, "layout");
static_assert(offsetof(ShiftSettings, showState) == 2, "layout");
static_assert(offsetof(ShiftSettings, engageThreshold) == 4, "layout");
static_assert(offsetof(ShiftSettings, revertThreshold) == 8, "layout");
static_assert(offsetof(ShiftSettings, writeScript) == 12, "layout");
static_assert(sizeof(ShiftSettings) == 16, "layout");

constexpr int32_t kDefaultThreshold = 175;
// The thresholds the dialog offers; a rule outside them no setting gives.
constexpr int32_t kLowestThreshold = 100;
constexpr int32_t kHighestThreshold = 255;

// Writes the defaults into every field: Normal start, both thresholds 175,
// state line and script writing off.
void resetToDefaults(ShiftSettings& settings);

}  // namespace kelbrin
