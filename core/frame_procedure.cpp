#include "core/frame_procedure.h"

namespace kelbrin {

float shiftRatioOf(uint64_t sourceComb, uint64_t shiftedComb) {
  const bool sourceMoreCombed = sourceComb > shiftedComb;
  const uint64_t larger = sourceMoreCombed ? sourceComb : shiftedComb;
  const uint64_t smaller = sourceMoreCombed ? shiftedComb : sourceComb;
  // Two zero sums are equal sums: 100, negated below like any equal pair.
  const uint64_t quotient = larger == 0 ? 100 : 100 * larger / (smaller == 0 ? 1 : smaller);
  const float magnitude = static_cast<float>(quotient);
  return sourceMoreCombed ? magnitude : -magnitude;
}

bool isDecisive(float shiftRatio, int32_t engageThreshold, int32_t revertThreshold) {
  // In double both the float and any int32 are exact, and so is the negation.
  const double ratio = shiftRatio;
  return ratio > static_cast<double>(engageThreshold) ||
         ratio < -static_cast<double>(revertThreshold);
}

uint8_t decideState(uint8_t shifted, int32_t frameNumber, float shiftRatio, float lastRatio,
                    const ShiftSettings& settings) {
  if (frameNumber == 0) return settings.startShifted;
  if (!isDecisive(shiftRatio, settings.engageThreshold, settings.revertThreshold)) return shifted;
  // The previous frame only has to point the same way, not pass a threshold.
  // A positive percentage means the source is the more combed of the two.
  if (lastRatio > 0 && shiftRatio > 0) return kShifted;
  if (lastRatio < 0 && shiftRatio < 0) return kNormal;
  return shifted;
}

namespace {

void paintStateLine(const BitmapView& output, uint8_t shifted) {
  // A picture without rows has no last row to paint.
  if (output.w <= 0 || output.h <= 0) return;
  Pixel* line = rowOf(output, output.h - 1);
  const Pixel colour = shifted ? kShiftedLine : kNormalLine;
  for (int32_t x = 0; x < output.w; ++x) line[x] = colour;
}

}  // namespace

uint8_t processFrameWith(const FramePassKernels& kernels, const BitmapView& source,
                         const BitmapView& previous, const BitmapView& output, int32_t frameNumber,
                         ShiftSettings& settings, float& previousRatio, FrameMeasures* measures) {
  // Frame 0 always takes startShifted; otherwise the state usually holds.
  const uint8_t guess = frameNumber == 0 ? settings.startShifted : settings.shifted;
  const FrameSums sums = kernels.framePass(source, previous, frameNumber, output, guess);
  const float shiftRatio = shiftRatioOf(sums.sourceComb, sums.shiftedComb);

  settings.shifted =
      decideState(settings.shifted, frameNumber, shiftRatio, previousRatio, settings);
  previousRatio = shiftRatio;

  if ((settings.shifted != kNormal) != (guess != kNormal)) {
    rewriteEvenRows(source, previous, frameNumber, output, settings.shifted);
  }
  if (settings.showState) paintStateLine(output, settings.shifted);
  if (measures) *measures = FrameMeasures{sums.sourceComb, sums.shiftedComb, shiftRatio};
  return settings.shifted;
}

uint8_t processFrameReference(const BitmapView& source, const BitmapView& previous,
                              const BitmapView& output, int32_t frameNumber,
                              ShiftSettings& settings, float& previousRatio,
                              FrameMeasures* measures) {
  return processFrameWith(framePassLevels().reference().fns, source, previous, output, frameNumber,
                          settings, previousRatio, measures);
}

uint8_t processFrame(const BitmapView& source, const BitmapView& previous, const BitmapView& output,
                     int32_t frameNumber, ShiftSettings& settings, float& previousRatio,
                     FrameMeasures* measures) {
  return processFrameWith(activeKernelLevel(framePassLevels()).fns, source, previous, output,
                          frameNumber, settings, previousRatio, measures);
}

}  // namespace kelbrin
