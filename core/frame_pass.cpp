/*
 * The scalar pass composes the shifted frame straight into the output, measures it there, then
 * restores the source's even rows if the source was wanted; the level table offers it beside the
 * vector passes.
 */
#include "core/frame_pass.h"

#include <cstring>

#include "core/cpu_features.h"
#include "core/field_kernels.h"
#include "core/frame_pass_impl.h"

namespace kelbrin {

// The pass put together from the reference kernels, one step after another.
KELBRIN_FRAME_PASS(framePassScalar) {
  const uint64_t sourceComb = measureCombScalar(source);
  composeShiftedScalar(source, previous, frameNumber, output);
  const FrameSums sums{sourceComb, measureCombScalar(output)};
  // Only after the second sum, which reads the shifted rows from `output`; the odd rows already
  // equal the source's.
  if (!writeShifted) rewriteEvenRows(source, previous, frameNumber, output, 0);
  return sums;
}

void rewriteEvenRows(const BitmapView& source, const BitmapView& previous, int32_t frameNumber,
                     const BitmapView& output, uint8_t shifted) {
  // A negative width would become a huge byte count in the cast below.
  if (source.w <= 0) return;
  const size_t rowBytes = static_cast<size_t>(source.w) * sizeof(Pixel);
  for (int32_t i = 0; i < source.h; i += 2) {
    if (shifted) {
      composeEvenRow(source, previous, frameNumber, i, rowOf(output, i));
    } else {
      std::memcpy(rowOf(output, i), rowOf(source, i), rowBytes);
    }
  }
}

namespace {

// Off x86 the scalar pass is the only entry.
constexpr KernelLevel<FramePassKernels> kLevels[] = {
    {"scalar", 0, {framePassScalar}},
#if defined(__i386__) || defined(__x86_64__)
    {"sse2", kCpuSse2, {framePassSse2}},
    {"avx2", kCpuSse2 | kCpuAvx2, {framePassAvx2}},
#endif
};

}  // namespace

KernelLevels<FramePassKernels> framePassLevels() {
  return kLevels;
}

}  // namespace kelbrin
