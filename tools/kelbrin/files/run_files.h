#pragma once
// The files one run writes, from the check made before its first frame to
// the renames after its last: the video output, the statistics, the segment
// script and the reports (AviSynth script, plot), each under a temporary name
// until the run has succeeded.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/files/pending_file.h"

namespace kelbrin::tool {

class RunFiles {
 public:
  // Checks every path (checkWrittenPaths) and opens a temporary file for
  // each; throws ToolError naming the path that fails. `input` is empty when
  // the frames come from no file.
  RunFiles(const std::string& input, const std::vector<WrittenPath>& paths);

  // The files whose old content stays under other names (hard links) when
  // they are replaced: each one's path and how many other names it has.
  std::vector<std::pair<std::string, int64_t>> sharedFiles() const;

  // Where the video writer writes; empty when the run only analyses.
  std::string videoPath() const;
  // Where the built-in sample is written; empty when it is not.
  std::string samplePath() const;
  // A stream on a side output's file, for its own writing; null when the
  // run does not write one. A failed write is reported by commit().
  std::FILE* stream(const SideOutputRow& side);

  // Syncs every file and only then renames them. Throws ToolError naming the
  // file that failed, or when a stop signal has come, before anything is
  // renamed.
  void commit();

 private:
  struct Entry {
    WrittenKind kind;
    const SideOutputRow* side;
    std::unique_ptr<PendingFile> file;
  };
  const Entry* find(WrittenKind kind, const SideOutputRow* side = nullptr) const;

  std::vector<Entry> files_;  // in the order of the paths; the video last
};

}  // namespace kelbrin::tool
