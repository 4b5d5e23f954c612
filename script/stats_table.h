#pragma once
// The decisions of a run of the tool, read back from its statistics file
// (--stats): one state per frame, for a host that repeats them exactly.

#include <cstddef>
#include <cstdint>

namespace kelbrin {

// Reads the states of frames 0 .. frames - 1 from the CSV text at `text`
// (`size` bytes): a header naming the columns "frame" and "state", then one
// row per frame in frame order, state "Normal" or "Shifted". Rows beyond
// `frames` are an error too (the file is of another clip). On failure returns
// false with a one-line reason (naming the line) in `error`.
bool parseStatsStates(const char* text, size_t size, uint8_t* states, int32_t frames, char* error,
                      size_t errorRoom);

// The same from a file; `path` is UTF-8 (Windows: converted to wide).
bool loadStatsStates(const char* path, uint8_t* states, int32_t frames, char* error,
                     size_t errorRoom);

}  // namespace kelbrin
