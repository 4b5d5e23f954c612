// Differential fuzz target: the fuzzer's bytes choose a picture size, the
// pitches of the three buffers (padded, negative), the frame number, the
// settings and the pixels; the reference procedure and every fast level run
// on the same frames. Any difference, or any access outside the pictures
// (AddressSanitizer, or a changed guard word), stops the run.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "core/frame_procedure.h"
#include "support/picture.h"

namespace {

using kelbrin::test::Picture;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  // The rest of the input, cycled: pixels for any size from few bytes.
  uint32_t pixel(size_t k) const {
    const size_t rest = size_ - at_;
    if (rest == 0) return 0;
    uint32_t p = 0;
    for (int b = 0; b < 4; ++b)
      p |= static_cast<uint32_t>(data_[at_ + (k * 4 + b) % rest]) << (8 * b);
    return p * (k % 7 == 0 ? 1u : 0x01000193u) ^ static_cast<uint32_t>(k / 13);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelbrin;
  Bytes in(data, size);
  const int32_t w = in.u16() % 301;
  const int32_t h = in.u16() % 301;
  const uint8_t layout = in.u8();
  const uint8_t pads = in.u8();
  const int32_t frameNumber = static_cast<int8_t>(in.u8()) % 12;
  const uint8_t flags = in.u8();
  const int32_t thresholds[] = {100, 175, 255, -50, 0, 1000000, INT32_MIN, INT32_MAX};
  ShiftSettings start{};
  start.startShifted = flags & 1;
  start.shifted = (flags >> 1) & 1;
  start.showState = (flags >> 2) & 1;
  start.writeScript = (flags >> 3) & 1;
  const bool missingPrevious = (flags >> 4) & 1;
  start.engageThreshold = (flags & 0x20) ? static_cast<int32_t>(in.u32()) : thresholds[in.u8() % 8];
  start.revertThreshold = (flags & 0x40) ? static_cast<int32_t>(in.u32()) : thresholds[in.u8() % 8];
  const float ratios[] = {0.0f, -100.0f, 250.0f, -250.0f, 1e9f};
  const float startRatio = ratios[in.u8() % 5];

  Picture source(w, h, pads & 3, layout & 1);
  Picture previous(w, h, (pads >> 2) & 3, layout & 2);
  Picture reference(w, h, (pads >> 4) & 3, layout & 4);
  size_t k = 0;
  source.fill([&](int32_t, int32_t) { return in.pixel(k++); });
  previous.fill([&](int32_t, int32_t) { return in.pixel(k++); });
  reference.fill([&](int32_t, int32_t) { return in.pixel(k++); });
  BitmapView previousView = previous.view();
  if (missingPrevious) previousView.data = nullptr;

  ShiftSettings refSettings = start;
  FrameMeasures refMeasures{};
  float refRatio = startRatio;
  processFrameReference(source.view(), previousView, reference.view(), frameNumber, refSettings,
                        refRatio, &refMeasures);
  check(reference.guardsIntact() && source.guardsIntact());

  for (const uint32_t mask :
       {0u, static_cast<uint32_t>(kCpuSse2), static_cast<uint32_t>(kCpuAll)}) {
    const FieldKernels kernels = selectFieldKernels(mask);
    Picture fast(w, h, (pads >> 6) & 3, layout & 8);
    size_t j = 2 * static_cast<size_t>(w) * h;  // same garbage as the reference's output
    fast.fill([&](int32_t, int32_t) { return in.pixel(j++); });
    ShiftSettings fastSettings = start;
    FrameMeasures fastMeasures{};
    float fastRatio = startRatio;
    processFrameWith(kernels, source.view(), previousView, fast.view(), frameNumber, fastSettings,
                     fastRatio, &fastMeasures);
    check(std::memcmp(&fastSettings, &refSettings, sizeof fastSettings) == 0);
    check(fastMeasures.sourceComb == refMeasures.sourceComb);
    check(fastMeasures.shiftedComb == refMeasures.shiftedComb);
    check(std::memcmp(&fastMeasures.shiftRatio, &refMeasures.shiftRatio, sizeof(float)) == 0);
    check(std::memcmp(&fastRatio, &refRatio, sizeof(float)) == 0);
    check(fast.guardsIntact());
    for (int32_t y = 0; y < h; ++y) check(fast.row(y) == reference.row(y));
  }
  return 0;
}
