#pragma once
// The fuzzer's bytes as the fuzz targets read them: little-endian numbers
// from the front, then the rest cycled (and stirred) for pixels or samples,
// so that any size can be filled from a few bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// A difference ends the run with the input that found it.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace kelbrin::fuzz
