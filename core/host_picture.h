#pragma once
// A frame as a frameserver host hands it over, in the clip's own format, and
// what the repair does with it: measure it for either decision and write the
// output frame. Every picture is seen top row first (a host that stores it
// bottom-up passes its last stored row and a negative pitch).
//
// Field parity: the rows of the composition that come from the previous
// frame are those whose index, counted from the top row, has parity
// `previousParity`. The VirtualDub module takes the previous frame's even
// stored rows of a bottom-up picture: parity (height - 1) % 2 (odd rows,
// the bottom field, for PAL's 576) — see defaultParity. Top field first
// material whose second field lags a frame needs the bottom field from the
// previous frame (parity 1), bottom field first material the top (parity 0).

#include <cstddef>
#include <cstdint>

#include "core/clip_decisions.h"
#include "core/plane_kernels.h"
#include "core/shift_settings.h"

namespace kelbrin {

enum class PictureKind : uint8_t {
  kYuv,    // planes Y, U, V (chroma subsampled or not)
  kGray,   // plane 0
  kRgb,    // planes R, G, B
  kRgb32,  // one plane of 0xAARRGGBB words (B, G, R, A bytes)
  kRgb24,  // one plane of B, G, R bytes
};

struct HostPicture {
  PictureKind kind;
  int32_t width;     // pixels
  int32_t height;    // rows of plane 0
  int32_t bitDepth;  // 8 .. 16 (packed kinds: 8); samples of 9+ bits are 2-byte words
  int32_t planeCount;
  PlaneView planes[3];  // rowBytes and rows of each plane as stored
};

inline int32_t defaultParity(int32_t height) {
  return height > 0 ? (height - 1) % 2 : 0;
}

// Field order as the hosts' _FieldBased property gives it (1 bottom field
// first, 2 top field first) to a parity; any other value: `fallback`.
inline int32_t parityOfFieldBased(int64_t fieldBased, int32_t fallback) {
  return fieldBased == 2 ? 1 : fieldBased == 1 ? 0 : fallback;
}

// The plug-ins' `order` (1 top field first: the bottom field is taken from
// the frame before; 0 the other way) as the look-ahead's late field.
inline LateField lateFieldOfParity(int32_t parity) {
  return parity < 0 ? LateField::kFind : (parity & 1) ? LateField::kTop : LateField::kBottom;
}

// Whether the repair takes pictures of this description (planes present with
// the sizes their kind needs, depth 8..16).
bool isRepairable(const HostPicture& picture);

// Bytes of work space the measure of `mode` needs for pictures like
// `picture` (aligned for 64-bit words by the caller; only the sizes are
// read): pictureMeasure's in auto mode, picturePluginRatio's in plugin
// mode, none in table mode.
size_t pictureWorkBytes(const HostPicture& picture, ClipMode mode);

// auto: the measure of `current` against `previous` (same description),
// on the luma: plane 0 of YUV and gray, the green samples of RGB. Packed
// RGB's green is extracted into `work` and kept there: given current's frame
// number (-1: none), a work block that measured frame number - 1 last or the
// time before does not extract previous's again, so a block must be zeroed
// before its first use and serve one clip only.
FrameMeasure pictureMeasure(const HostPicture& current, const HostPicture& previous, void* work,
                            int32_t frameNumber = -1);

// plugin: the frame procedure's percentage on the 32-bit pictures the module
// would see (core/module_pixels.h): RGB32 as it is, other formats decoded as
// VirtualDub would. `previous` null at frame 0. The decoded pictures are
// kept in `work`, as pictureMeasure keeps green: a block that measured
// frame number - 1 last does not decode previous again, so a block must be
// zeroed before its first use and serve one clip only.
float picturePluginRatio(const HostPicture& current, const HostPicture* previous,
                         int32_t frameNumber, int32_t previousParity, void* work);

// The output frame (`output` has current's description, its own pitches):
// the composition of current with `previous` (previous null: those rows
// interpolated), or a copy of current where the decision is Normal (a host
// that can share current's planes hands on the frame itself instead). RGB32
// in plugin mode at the default parity is the module's frame byte for byte:
// the same composition and copy its frame procedure writes, with rows that
// have no frame before them (frame 0 Shifted) averaged as the module does,
// per colour channel with the top byte 0.
void writeRepaired(const HostPicture& current, const HostPicture* previous,
                   const FrameDecision& decision, ClipMode mode, int32_t previousParity,
                   const HostPicture& output);

}  // namespace kelbrin
