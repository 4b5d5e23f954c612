// The reference of the combed-block count, and the excess and evidence drawn
// from the counts.

#include <cmath>
#include <cstring>

#include "core/comb_blocks.h"

namespace kelbrin {
namespace {

const uint8_t* rowAt(const PlaneView& plane, int32_t r) {
  return plane.data + static_cast<ptrdiff_t>(r) * plane.pitch;
}

// The centre must lie outside the range of its two neighbours by more than the threshold, on
// either side. With neighbours 10 and 20 and threshold 6, a centre of 27 is combed and 26 is not.
// Both sample types promote to int, so the differences can go negative without wrapping.
template <class Sample>
bool combed(Sample a, Sample b, Sample c, int32_t threshold) {
  const Sample hi = a > c ? a : c;
  const Sample lo = a > c ? c : a;
  return b - hi > threshold || lo - b > threshold;
}

// Sample x of a row; rows of 16-bit samples need not be aligned.
template <class Sample>
Sample sampleAt(const uint8_t* row, int32_t x) {
  if (sizeof(Sample) == 1) return static_cast<Sample>(row[x]);
  Sample v;
  std::memcpy(&v, row + 2 * x, sizeof(Sample));
  return v;
}

// Adds the combed samples of one centre row to the counts of its band.
template <class Sample>
void countRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t across,
              int32_t threshold, uint16_t* counts) {
  for (int32_t block = 0; block < across; ++block) {
    uint32_t n = 0;
    for (int32_t x = block * kCombBlock; x < (block + 1) * kCombBlock; ++x) {
      n += combed<Sample>(sampleAt<Sample>(up, x), sampleAt<Sample>(mid, x),
                          sampleAt<Sample>(down, x), threshold)
               ? 1
               : 0;
    }
    // A block gathers 16 rows of 16 samples, so its count stays within 256 and the narrowing loses
    // nothing.
    counts[block] = static_cast<uint16_t>(counts[block] + n);
  }
}

template <class Sample>
void countBlocks(const PlaneView& current, const PlaneView& previous, int32_t parity,
                 int32_t threshold, uint16_t* sourceBlocks, uint16_t* shiftedBlocks) {
  const int32_t across = combBlocksAcross(current.rowBytes / static_cast<int32_t>(sizeof(Sample)));
  const int32_t down = combBlocksDown(current.rows);
  const size_t blocks = static_cast<size_t>(across) * static_cast<size_t>(down);
  if (blocks == 0) return;
  std::memset(sourceBlocks, 0, blocks * sizeof(uint16_t));
  std::memset(shiftedBlocks, 0, blocks * sizeof(uint16_t));
  // The composition's row r: from the previous frame in the rows of that parity.
  const auto shiftedRow = [&](int32_t r) {
    // Neighbouring rows differ in parity, so a centre row from one frame is compared with rows of
    // the other.
    return (r & 1) == parity ? rowAt(previous, r) : rowAt(current, r);
  };
  // Whole bands keep r + 1 inside the plane: 34 rows give 2 bands, r ends at 32 and row 33 is the
  // last one read.
  for (int32_t r = 1; r <= down * kCombBlock; ++r) {
    const size_t band = static_cast<size_t>((r - 1) / kCombBlock) * static_cast<size_t>(across);
    countRow<Sample>(rowAt(current, r - 1), rowAt(current, r), rowAt(current, r + 1), across,
                     threshold, sourceBlocks + band);
    countRow<Sample>(shiftedRow(r - 1), shiftedRow(r), shiftedRow(r + 1), across, threshold,
                     shiftedBlocks + band);
  }
}

}  // namespace

KELBRIN_COUNT_COMBED_BLOCKS(countCombedBlocksScalar) {
  const int32_t parity = previousParity & 1;
  if (sampleBytes == 2) {
    countBlocks<uint16_t>(current, previous, parity, threshold, sourceBlocks, shiftedBlocks);
  } else {
    countBlocks<uint8_t>(current, previous, parity, threshold, sourceBlocks, shiftedBlocks);
  }
}

CombExcess combExcessOf(const uint16_t* sourceBlocks, const uint16_t* shiftedBlocks,
                        int32_t blocks) {
  constexpr int32_t kMaxCount = kCombBlock * kCombBlock;
  uint32_t histogram[kMaxCount + 1] = {};
  uint32_t active = 0;
  for (int32_t i = 0; i < blocks; ++i) {
    const uint32_t s = sourceBlocks[i] < kMaxCount ? sourceBlocks[i] : kMaxCount;
    const uint32_t c = shiftedBlocks[i] < kMaxCount ? shiftedBlocks[i] : kMaxCount;
    // Blocks combed in neither candidate are left out, or a picture with few combed blocks would
    // pull the median to 0.
    if (s == 0 && c == 0) continue;
    // The smaller count is what both candidates share, so a block combed in only one of them
    // enters at 0.
    ++histogram[s < c ? s : c];
    ++active;
  }
  // The lower median of the active blocks' shared counts.
  uint32_t median = 0;
  if (active > 0) {
    // Shared counts of 0, 3, 5 and 9 give a median of 3, the first value at which seen reaches
    // half of active.
    uint32_t seen = histogram[0];
    while (2 * seen < active && median < kMaxCount) seen += histogram[++median];
  }
  // The median plus three times its square root plus 2: a median of 4 gives 4 + 6 + 2 = 12, and 0
  // gives 2.
  const uint32_t floor =
      median + static_cast<uint32_t>(std::sqrt(9.0 * static_cast<double>(median))) + 2;
  CombExcess excess{0, 0, floor};
  for (int32_t i = 0; i < blocks; ++i) {
    if (sourceBlocks[i] > floor) excess.source += sourceBlocks[i] - floor;
    if (shiftedBlocks[i] > floor) excess.shifted += shiftedBlocks[i] - floor;
  }
  return excess;
}

// Positive when the source has more excess than the shifted composition, 0 when they match. The
// quarter added per block keeps the ratio finite at zero excess: with 100 blocks, 175 against 25
// gives log(200 / 50), about 1.39.
double combEvidence(const CombExcess& excess, int32_t blocks) {
  if (blocks <= 0) return 0.0;
  const double k = blocks / 4.0;
  return std::log((static_cast<double>(excess.source) + k) /
                  (static_cast<double>(excess.shifted) + k));
}

}  // namespace kelbrin
