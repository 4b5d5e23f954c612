#pragma once
// Which pixel formats the tool works in as they are, how their planes are
// laid out for the field-shifted composition, and the colour of the state
// line in any of them.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>

namespace kelbrin::tool {

// The rows of every plane of one picture, as the composition sees them.
struct PlaneLayout {
  int planes = 0;
  int32_t rowBytes[4] = {};
  int32_t rows[4] = {};
  int32_t sampleBytes[4] = {};  // 1, or 2 for 9- to 16-bit samples
};

// Whether frames of `format` are composed as they are: every sample a whole
// byte or a whole little-endian 16-bit word, in planes of rows (planar or
// packed YUV, gray, RGB, with or without alpha). Not: bit-packed, paletted,
// Bayer, float, big-endian words or hardware frames.
bool isComposable(AVPixelFormat format);

// Fills `layout` for a w x h picture; false when the format is not composable.
bool planeLayoutOf(AVPixelFormat format, int w, int h, PlaneLayout& layout);

// The composable format closest to `format` (itself when composable).
AVPixelFormat nearestComposable(AVPixelFormat format);

// The little-endian format of a big-endian one's layout and depth, where
// that can be worked on; AV_PIX_FMT_NONE otherwise.
AVPixelFormat littleEndianTwin(AVPixelFormat format);

// The format a low-depth RGB one (rgb444, rgb565, rgb8, ...: every
// component 8 bits or fewer, not whole bytes) or a floating-point one
// (gbrpf32, grayf32) is expanded to exactly (expandedExactly): bgr0, or the
// 16-bit planar format of the same planes. AV_PIX_FMT_NONE for others.
AVPixelFormat exactExpansionOf(AVPixelFormat format);

bool isRgb(AVPixelFormat format);
// Gray, with or without alpha: no colour, so no matrix.
bool isGrayFormat(AVPixelFormat format);
bool hasAlpha(AVPixelFormat format);

// Colour tags a decoder copied from a damaged stream, naming no value FFmpeg
// knows, become unspecified; an enum holding such a value may not be read.
void clearUnknownColourTags(AVFrame* frame);

// The usual guess at the matrix of untagged YUV of a picture size: BT.709
// above 576 lines or 1024 columns, BT.601 otherwise.
AVColorSpace defaultMatrix(int w, int h);
// The matrix that applies to a frame: its own tag, or for untagged YUV
// defaultMatrix. RGB and gray frames give AVCOL_SPC_RGB.
AVColorSpace effectiveMatrix(const AVFrame* frame);
// Full range for RGB, tagged full-range YUV and untagged gray; limited
// otherwise.
bool isFullRange(const AVFrame* frame);

// Paints the top picture row of `frame` (writable) red when `shifted`,
// green otherwise, in its own format, matrix and range. In subsampled
// formats the first chroma row is painted too.
void paintStateRow(AVFrame* frame, bool shifted);

}  // namespace kelbrin::tool
