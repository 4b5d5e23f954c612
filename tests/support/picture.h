#pragma once
// Test pictures: an owned buffer with a canary-filled guard band around every
// row, viewed top-down or bottom-up with any padding.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/bitmap_view.h"

namespace kelbrin::test {

constexpr Pixel kCanary = 0xDEADBEEF;

class Picture {
 public:
  // `padding` pixels of canary follow every row (and one full padded row sits
  // before the first and after the last); `bottomUp` makes the pitch negative.
  Picture(int32_t w, int32_t h, int32_t padding = 3, bool bottomUp = false)
      : w_(w),
        h_(h),
        stride_(std::max(w + padding, 1)),  // a zero-width picture still has rows
        bottomUp_(bottomUp),
        memory_(static_cast<size_t>(stride_) * (h + 2) + 1, kCanary) {}

  BitmapView view() {
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(stride_) * sizeof(Pixel);
    Pixel* first = memory_.data() + stride_ * (bottomUp_ ? h_ : 1);
    return BitmapView{first, w_, h_, bottomUp_ ? -pitch : pitch};
  }
  Pixel& at(int32_t row, int32_t x) { return rowOf(view(), row)[x]; }
  Pixel at(int32_t row, int32_t x) const { return const_cast<Picture*>(this)->at(row, x); }
  std::vector<Pixel> row(int32_t i) const {
    std::vector<Pixel> out(w_);
    for (int32_t x = 0; x < w_; ++x) out[x] = at(i, x);
    return out;
  }
  void fillRow(int32_t i, Pixel p) {
    for (int32_t x = 0; x < w_; ++x) at(i, x) = p;
  }
  template <class F>
  void fill(F pixelAt) {
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) at(y, x) = pixelAt(y, x);
  }
  // Every word outside the picture still holds the canary.
  bool guardsIntact() const {
    for (size_t k = 0; k < memory_.size(); ++k) {
      const size_t block = k / stride_;
      const size_t column = k % stride_;
      const bool inPicture =
          block >= 1 && block <= static_cast<size_t>(h_) && column < static_cast<size_t>(w_);
      if (!inPicture && memory_[k] != kCanary) return false;
    }
    return true;
  }
  int32_t w() const { return w_; }
  int32_t h() const { return h_; }

 private:
  int32_t w_, h_, stride_;
  bool bottomUp_;
  std::vector<Pixel> memory_;
};

inline Pixel grey(uint32_t v) {
  return (v << 16) | (v << 8) | v;
}

}  // namespace kelbrin::test
