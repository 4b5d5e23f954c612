#pragma once
// The decisions of a run of the tool, read back from its statistics file
// (--stats): per frame what was output and what the frame was, for a host
// that repeats them exactly.

#include <cstddef>
#include <cstdint>

namespace kelbrin {

// A frame's row: what was output (core/lookahead_decision.h's choices, or
// kStatsShifted where the file does not say which field came from the
// frame before) and what the frame was (FrameKind's values).
constexpr uint8_t kStatsShifted = 3;
struct StatsRow {
  uint8_t choice;
  uint8_t kind;
};

// Reads frames 0 .. frames - 1 from the CSV text at `text` (`size` bytes): a
// header naming the columns "frame" and "state" (and, from the tool's
// look-ahead, "late" and "kind"), then one row per frame in frame order,
// state "Normal" or "Shifted", late "top" or "bottom" (the field that was
// late: the other one came from the frame before) or empty, kind "film",
// "video", "3:2" or empty. Rows beyond `frames` are an error too (the file
// is of another clip). On failure returns false with a one-line reason
// (naming the line) in `error`.
bool parseStatsTable(const char* text, size_t size, StatsRow* rows, int32_t frames, char* error,
                     size_t errorRoom);

// The same from a file; `path` is UTF-8 (Windows: converted to wide).
bool loadStatsTable(const char* path, StatsRow* rows, int32_t frames, char* error,
                    size_t errorRoom);

// The table a frameserver plug-in repeats: frames choices, then frames
// kinds (2 * frames bytes, the caller frees them with free()), or null with
// the reason in `error`.
uint8_t* loadStatsEntries(const char* path, int32_t frames, char* error, size_t errorRoom);

}  // namespace kelbrin
