#pragma once
// The fuzzer's bytes as the fuzz targets read them: little-endian numbers
// from the front, then the rest cycled (and stirred) for pixels or samples,
// so that any size can be filled from a few bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/plane_buffer.h"

namespace kelbrin::fuzz {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

  // Pixel k of the rest of the input.
  uint32_t pixel(size_t k) const {
    const size_t rest = size_ - at_;
    if (rest == 0) return 0;
    uint32_t p = 0;
    for (int b = 0; b < 4; ++b)
      p |= static_cast<uint32_t>(data_[at_ + (k * 4 + b) % rest]) << (8 * b);
    return p * (k % 7 == 0 ? 1u : 0x01000193u) ^ static_cast<uint32_t>(k / 13);
  }
  // Byte k of the rest of the input.
  uint8_t sampleByte(size_t k) const {
    const size_t rest = size_ - at_;
    if (rest == 0) return 0;
    const uint8_t b = data_[at_ + k % rest];
    return k / rest % 2 ? static_cast<uint8_t>(b ^ (k * 0x9D)) : b;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The planes of one size that a target's next bytes choose: a row width of
// whole samples up to 1024 bytes, a row count below `rowLimit`, and for each
// plane its padding, start and direction.
struct PlaneShapes {
  static constexpr int kMost = 4;
  int32_t rowBytes = 0, rows = 0;
  uint8_t layout = 0;
  int32_t padding[kMost] = {}, offset[kMost] = {};

  test::PlaneBuffer plane(int i) const {
    return test::PlaneBuffer(rowBytes, rows, padding[i], (layout >> i) & 1, offset[i]);
  }
};

inline PlaneShapes readPlaneShapes(Bytes& in, int32_t sampleBytes, int32_t rowLimit, int planes) {
  PlaneShapes s;
  s.rowBytes = (in.u16() % 1025) / sampleBytes * sampleBytes;
  s.rows = in.u8() % rowLimit;
  s.layout = in.u8();
  for (int i = 0; i < planes && i < PlaneShapes::kMost; ++i) {
    const uint8_t b = in.u8();
    s.padding[i] = b & 0x1F;
    s.offset[i] = b >> 5;
  }
  return s;
}

// A difference ends the run with the input that found it.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace kelbrin::fuzz
