#pragma once
// What passes between a batch and the run it starts for one of its files,
// besides the command line: the run knows it was started by a batch by
// KELBRIN_BATCH_CHILD, which names the descriptor it reports its progress on
// (frames done and the frames it expects, a few times a second), so that the
// batch can show one progress line for all its files.

#include <cstdint>
#include <string>

namespace kelbrin::tool {

constexpr const char* kBatchChildVariable = "KELBRIN_BATCH_CHILD";
// Where the batch puts the progress pipe in the run it starts.
constexpr int kProgressDescriptor = 3;

// KELBRIN_BATCH_CHILD is set: the command line is one file's, never a batch.
bool startedByBatch();

// For a run started by a batch: `done` frames of `total` (0: not known),
// written to the progress pipe at most a few times a second and never
// waiting for it. Does nothing in any other run.
void reportProgressToBatch(int64_t done, int64_t total);

// One progress report as the batch reads it: "done total\n".
struct ProgressReport {
  int64_t done = 0, total = 0;
};
// The last whole report in `text` (what the pipe gave so far); the reports
// read are removed from it. False when it holds none.
bool takeProgress(std::string& text, ProgressReport& report);

}  // namespace kelbrin::tool
