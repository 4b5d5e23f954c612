/*
 * Binds the row converters to the CPU levels they need and runs the active one, for a single row
 * or a whole picture.
 */
#include "core/module_pixels.h"

#include "core/cpu_features.h"

namespace kelbrin {
namespace {

constexpr KernelLevel<ModulePixelKernels> kLevels[] = {
    {"scalar", 0, {modulePixelRowScalar}},
#if defined(__i386__) || defined(__x86_64__)
    {"avx2", kCpuSse2 | kCpuAvx2, {modulePixelRowAvx2}},
#endif
};

}  // namespace

KernelLevels<ModulePixelKernels> modulePixelLevels() {
  return kLevels;
}

size_t modulePixelScratchBytes(const HostPicture& p) {
  // Two chroma rows after the vertical pass and two after the horizontal: width 720 takes 11520
  // bytes.
  return 4 * static_cast<size_t>(p.width > 0 ? p.width : 0) * sizeof(int32_t);
}

void modulePixelRow(const HostPicture& p, int32_t y, Pixel* out, void* scratch) {
  activeKernelLevel(modulePixelLevels()).fns.row(p, y, out, scratch);
}

void toModulePixels(const HostPicture& p, Pixel* out, void* scratch) {
  const ModulePixelRowFn row = activeKernelLevel(modulePixelLevels()).fns.row;
  for (int32_t y = 0; y < p.height; ++y) {
    // Rows are packed without padding, and each overwrites the same scratch.
    row(p, y, out + static_cast<size_t>(y) * p.width, scratch);
  }
}

}  // namespace kelbrin
