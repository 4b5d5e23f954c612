#pragma once
// How many threads FFmpeg's decoder, encoder and picture conversion may each
// start: KELBRIN_THREADS, which a batch sets for every file it runs so that
// files side by side share the cores instead of each taking all of them.

namespace kelbrin::tool {

constexpr const char* kThreadsVariable = "KELBRIN_THREADS";
// The most a run is given; more than FFmpeg's codecs use anyway.
constexpr int kMostThreads = 64;

// KELBRIN_THREADS (1 to kMostThreads); 0, FFmpeg's own choice (a thread per
// core), when it is not set or not such a number.
int codecThreads();

}  // namespace kelbrin::tool
