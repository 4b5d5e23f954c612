#pragma once
// The settings as the host saves them into its scripts:
// "Config(startShifted, engageThreshold, revertThreshold, writeScript)".
// Shared by the plug-in and the tool's suggestion; allocates nothing.

#include <cstdint>

namespace kelbrin {

// The longest form, with two INT32_MIN thresholds, is 38 characters.
constexpr int kConfigFormSize = 48;

// Writes the form into `buffer`; returns its length (less than `size`), or 0
// when the buffer is too short.
int formatConfig(char* buffer, int size, int32_t startShifted, int32_t engage, int32_t revert,
                 int32_t writeScript);

}  // namespace kelbrin
