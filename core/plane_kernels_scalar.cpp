/*
 * Portable reference for the plane composition, which picks each output row's origin by parity.
 * The vector kernels also call its row mean for rows shorter than one vector.
 */
#include <cstring>

#include "core/field_kernels.h"
#include "core/plane_kernels_impl.h"

namespace kelbrin {

void meanOfRowsScalar(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int32_t rowBytes,
                      int32_t sampleBytes) {
  // The loop condition leaves an odd last byte unwritten.
  if (sampleBytes == 2) {
    // Words through memcpy: rows need not be 2-byte aligned.
    for (int32_t x = 0; x + 2 <= rowBytes; x += 2) {
      uint16_t a = 0, b = 0;
      std::memcpy(&a, upper + x, 2);
      std::memcpy(&b, lower + x, 2);
      // The sum needs 17 bits: 65535 + 65534 = 131069, which halves to 65534.
      const uint16_t mean = static_cast<uint16_t>((uint32_t{a} + b) / 2);
      std::memcpy(out + x, &mean, 2);
    }
    return;
  }
  for (int32_t x = 0; x < rowBytes; ++x) {
    out[x] = static_cast<uint8_t>((upper[x] + lower[x]) / 2);
  }
}

KELBRIN_COMPOSE_PLANE(composeShiftedPlaneScalar) {
  const int32_t rows = source.rows;
  const int32_t rowBytes = source.rowBytes;
  if (rows <= 0 || rowBytes <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = planeRow(output, r);
    // Masking both sides lets any fieldParity work by its lowest bit: 3 selects the odd rows, as 1
    // does.
    if ((r & 1) != (fieldParity & 1)) {
      std::memcpy(out, planeRow(source, r), static_cast<size_t>(rowBytes));
    } else if (previous.data) {
      std::memcpy(out, planeRow(previous, r), static_cast<size_t>(rowBytes));
    } else {
      // The same neighbours as the 32-bit frame's interpolated rows.
      meanOfRowsScalar(planeRow(source, upperNeighbour(r, rows)),
                       planeRow(source, lowerNeighbour(r, rows)), out, rowBytes, sampleBytes);
    }
  }
}

}  // namespace kelbrin
