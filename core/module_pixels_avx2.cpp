// The module's pixels with AVX2: the reference's own code, built with
// -mavx2 (whose 32-bit multiplies of eight lanes at once SSE2 lacks) and
// only called where the CPU and the system support it.

#include "core/module_pixels_impl.h"

namespace kelbrin {

void modulePixelRowAvx2(const HostPicture& p, int32_t y, Pixel* out, void* scratch) {
  modulePixelRowOf(p, y, out, scratch);
}

}  // namespace kelbrin
