#pragma once
// A view of one 32-bit bitmap as the host stores it. Pixels are 0x00RRGGBB
// words. Row i starts at data + i * pitch bytes; the pitch is signed, so a
// bottom-up picture seen from its last row (negative pitch) works as well as a
// top-down one. "Even" and "odd" rows always mean storage indices.

#include <cstddef>
#include <cstdint>

namespace kelbrin {

using Pixel = uint32_t;

struct BitmapView {
  Pixel* data;      // first stored row; may be null for a missing frame
  int32_t w;        // pixels per row
  int32_t h;        // rows
  ptrdiff_t pitch;  // bytes from one stored row to the next, a multiple of 4
};

// A picture kept top row first, `pitch` bytes apart, seen as the host stores
// it: bottom-up, stored row 0 being the picture's last row.
inline BitmapView bottomUpView(Pixel* top, int32_t w, int32_t h, ptrdiff_t pitch) {
  if (h <= 0) return BitmapView{top, w, 0, 0};
  Pixel* last = reinterpret_cast<Pixel*>(reinterpret_cast<unsigned char*>(top) +
                                         static_cast<ptrdiff_t>(h - 1) * pitch);
  return BitmapView{last, w, h, -pitch};
}

inline Pixel* rowOf(const BitmapView& view, int32_t i) {
  return reinterpret_cast<Pixel*>(reinterpret_cast<unsigned char*>(view.data) +
                                  static_cast<ptrdiff_t>(i) * view.pitch);
}

// Brightness: red + green + blue, 0 to 765; the top byte is ignored.
inline uint32_t brightness(Pixel p) {
  return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
}

}  // namespace kelbrin
