#pragma once
// What one frame and the frame before it tell the look-ahead decision: the
// evidence for each of the two field-shifted compositions against the frame
// as it came, and how much each field changed.

#include <cstddef>
#include <cstdint>

#include "core/comb_evidence.h"
#include "core/plane_kernels.h"

namespace kelbrin {

struct FrameEvidence {
  // [p]: the composition that takes the rows of parity p (counted from the
  // top row: 0 the top field, 1 the bottom field) from the frame before.
  CombEvidence field[2];
  // How much field p changed since the frame before: the mean |b - b'| per
  // sample, in 8-bit levels.
  double change[2];
  // The median block's change per sample, in 8-bit levels.
  double steady[2];
};

// Work space for frames of `rowBytes` x `rows` with samples of `bitDepth`
// bits (1 byte up to 8, else 2), aligned for 64-bit words.
size_t frameEvidenceWorkBytes(int32_t rowBytes, int32_t rows, int32_t bitDepth);

// From the frame's luma (or any one plane of whole samples) and the previous
// frame's, of one size.
FrameEvidence measureFrameEvidence(const PlaneView& current, const PlaneView& previous,
                                   int32_t bitDepth, void* work);

}  // namespace kelbrin
