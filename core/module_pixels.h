#pragma once
// A frameserver's picture as the module's 32-bit pixels (0x00RRGGBB), as
// VirtualDub would hand them to the module for such a source: what plug-in
// mode measures, the same in the plug-ins and the tool.
//
// YUV is decoded as VirtualDub decodes it unless told otherwise: Rec. 601,
// limited range (Y 16..235, chroma 16..240 about 128, scaled to the depth),
// each channel rounded to nearest and clamped to 0..255. Subsampled chroma
// is interpolated linearly, as VirtualDub's own converters do rather than
// repeating samples, at the siting MPEG-2 and later codecs use: horizontally
// on the left luma sample of each pair, vertically (4:2:0) midway between
// its two luma rows; beyond the edges the edge sample holds. Gray is luma
// with neutral chroma (VirtualDub's Y8 is limited range too). Planar RGB
// takes its samples' top 8 bits, as deep RGB always has; packed RGB is
// as it is.
//
// Integer arithmetic throughout, so that every product gets the same bytes:
// the matrix in 16 fractional bits, the interpolated chroma kept unrounded
// until the one rounding of each channel.

#include <cstddef>
#include <cstdint>

#include "core/bitmap_view.h"
#include "core/host_picture.h"
#include "core/kernel_levels.h"

namespace kelbrin {

// Bytes of scratch modulePixelRow needs for pictures like `picture`.
size_t modulePixelScratchBytes(const HostPicture& picture);

// Picture row `y` (top row first) as picture.width pixels in `out`.
// `scratch`: modulePixelScratchBytes, aligned for 32-bit words.
void modulePixelRow(const HostPicture& picture, int32_t y, Pixel* out, void* scratch);

// The whole picture, top row first, `picture.width` pixels a row.
void toModulePixels(const HostPicture& picture, Pixel* out, void* scratch);

// The levels of modulePixelRow (kernel_levels.h), the plain reference
// first; every level gives its pixels.
using ModulePixelRowFn = void (*)(const HostPicture& picture, int32_t y, Pixel* out, void* scratch);
struct ModulePixelKernels {
  ModulePixelRowFn row;
};
KernelLevels<ModulePixelKernels> modulePixelLevels();

void modulePixelRowScalar(const HostPicture& picture, int32_t y, Pixel* out, void* scratch);
void modulePixelRowAvx2(const HostPicture& picture, int32_t y, Pixel* out, void* scratch);

}  // namespace kelbrin
