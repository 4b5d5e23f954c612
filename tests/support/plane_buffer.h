#pragma once
// Test planes: an owned byte buffer with a canary guard band after every row
// and around the whole plane, viewed top-down or bottom-up, starting at any
// byte offset (misaligned rows and samples).

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/plane_kernels.h"

namespace kelbrin::test {

class PlaneBuffer {
 public:
  // Bytes around the whole plane: more than any kernel's vector.
  static constexpr int32_t kGuard = 64;

  // `padding` canary bytes follow every row; `bottomUp` makes the pitch
  // negative; `offset` shifts the first byte off the allocation's alignment.
  PlaneBuffer(int32_t rowBytes, int32_t rows, int32_t padding = 3, bool bottomUp = false,
              int32_t offset = 0)
      : rowBytes_(rowBytes),
        rows_(rows),
        stride_(rowBytes + padding > 0 ? rowBytes + padding : 1),
        start_(kGuard + offset),
        bottomUp_(bottomUp),
        memory_(static_cast<size_t>(start_) + static_cast<size_t>(stride_) * rows + kGuard) {
    for (size_t k = 0; k < memory_.size(); ++k) memory_[k] = canaryAt(k);
  }

  PlaneView view() {
    uint8_t* top = memory_.data() + start_;
    if (!bottomUp_) return PlaneView{top, rowBytes_, rows_, stride_};
    uint8_t* last = top + static_cast<ptrdiff_t>(stride_) * (rows_ > 0 ? rows_ - 1 : 0);
    return PlaneView{last, rowBytes_, rows_, -static_cast<ptrdiff_t>(stride_)};
  }
  uint8_t* row(int32_t r) { return planeRow(view(), r); }
  std::vector<uint8_t> rowCopy(int32_t r) {
    return std::vector<uint8_t>(row(r), row(r) + rowBytes_);
  }
  // Every row, in row order.
  std::vector<uint8_t> bytes() {
    std::vector<uint8_t> all;
    for (int32_t r = 0; r < rows_; ++r) {
      const std::vector<uint8_t> one = rowCopy(r);
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }
  // Sample s of row r: a byte, or a native 16-bit word at byte 2s.
  void setSample(int32_t r, int32_t s, uint32_t value, int32_t sampleBytes) {
    if (sampleBytes == 2) {
      const uint16_t word = static_cast<uint16_t>(value);
      std::memcpy(row(r) + 2 * s, &word, 2);
    } else {
      row(r)[s] = static_cast<uint8_t>(value);
    }
  }
  uint32_t sample(int32_t r, int32_t s, int32_t sampleBytes) {
    if (sampleBytes == 1) return row(r)[s];
    uint16_t word = 0;
    std::memcpy(&word, row(r) + 2 * s, 2);
    return word;
  }
  template <class F>
  void fill(int32_t sampleBytes, F sampleAt) {
    for (int32_t r = 0; r < rows_; ++r) {
      uint8_t* bytes = row(r);
      for (int32_t s = 0; s < rowBytes_ / sampleBytes; ++s) {
        const uint32_t value = sampleAt(r, s);
        if (sampleBytes == 1) {
          bytes[s] = static_cast<uint8_t>(value);
        } else {
          const uint16_t word = static_cast<uint16_t>(value);
          std::memcpy(bytes + 2 * s, &word, 2);
        }
      }
    }
  }
  // Every byte outside the plane's rows still holds its canary.
  bool guardsIntact() const {
    // The gaps before the first row, between rows and after the last one.
    size_t from = 0;
    for (int32_t r = 0; r <= rows_; ++r) {
      const size_t to = r < rows_ ? start_ + static_cast<size_t>(stride_) * r : memory_.size();
      for (size_t k = from; k < to; ++k) {
        if (memory_[k] != canaryAt(k)) return false;
      }
      from = to + static_cast<size_t>(rowBytes_);
    }
    return true;
  }
  int32_t rowBytes() const { return rowBytes_; }
  int32_t rows() const { return rows_; }

 private:
  // Varies with the position, so that a stray write of a constant shows.
  static uint8_t canaryAt(size_t k) { return static_cast<uint8_t>(0xA5 ^ (k * 29)); }

  int32_t rowBytes_, rows_, stride_, start_;
  bool bottomUp_;
  std::vector<uint8_t> memory_;
};

}  // namespace kelbrin::test
