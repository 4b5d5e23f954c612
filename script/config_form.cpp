/*
 * Renders the settings as a single Config call and reports a cut-off text as 0.
 */
#include "script/config_form.h"

#include <cstdio>

namespace kelbrin {

int formatConfig(char* buffer, int size, int32_t startShifted, int32_t engage, int32_t revert,
                 int32_t writeScript) {
  if (size <= 0) return 0;
  const int n = std::snprintf(buffer, static_cast<size_t>(size), "Config(%d, %d, %d, %d)",
                              static_cast<int>(startShifted), static_cast<int>(engage),
                              static_cast<int>(revert), static_cast<int>(writeScript));
  // snprintf returns the length the full text needs, so n == size already means its last character
  // was lost.
  return (n > 0 && n < size) ? n : 0;
}

}  // namespace kelbrin
