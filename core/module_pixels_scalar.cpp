// The plain reference of the module's pixels, built for the baseline.

#include "core/module_pixels_impl.h"

namespace kelbrin {

void modulePixelRowScalar(const HostPicture& p, int32_t y, Pixel* out, void* scratch) {
  modulePixelRowOf(p, y, out, scratch);
}

}  // namespace kelbrin
