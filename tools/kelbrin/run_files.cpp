/*
 * Creates the requested output files as pending ones at the start of a run and commits them
 * together at its end. The paths are checked before the first is created. The run writes through
 * videoPath() and stats(), which are empty or null for a file not asked for, and commit() adds the
 * script lines last.
 */
#include "tools/kelbrin/run_files.h"

#include <climits>

#include "script/segment_log.h"
#include "tools/kelbrin/output_paths.h"
#include "tools/kelbrin/signals.h"

namespace kelbrin::tool {

RunFiles::RunFiles(const Options& options) {
  checkOutputPaths(options);
  if (!options.output.empty()) video_ = std::make_unique<PendingFile>(options.output);
  if (!options.statsFile.empty()) stats_ = std::make_unique<PendingFile>(options.statsFile);
  // The script accumulates the lines of every run: it starts as a copy.
  if (!options.scriptFile.empty()) {
    script_ = std::make_unique<PendingFile>(options.scriptFile, PendingFile::Mode::kAppend);
  }
}

std::string RunFiles::videoPath() const {
  return video_ ? video_->temporaryPath() : std::string();
}

std::FILE* RunFiles::stats() {
  return stats_ ? stats_->stream() : nullptr;
}

void RunFiles::commit(const std::vector<Segment>& segments) {
  if (script_) writeSegmentLines(script_->stream(), segments);
  for (PendingFile* file : {stats_.get(), script_.get(), video_.get()}) {
    if (file) file->finish();
  }
  // A stopped run renames nothing; past this point it renames everything.
  throwIfStopped();
  // A second loop, so that no file is committed before all of them are finished.
  for (PendingFile* file : {stats_.get(), script_.get(), video_.get()}) {
    if (file) file->commit();
  }
}

// The last segment gets no line: three segments write two. Comparing i + 1 also keeps an empty
// list from wrapping below zero.
void writeSegmentLines(std::FILE* file, const std::vector<Segment>& segments) {
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s.last > INT32_MAX) break;  // beyond the host's frame numbers
    char line[64];
    const int n = formatTrim(line, sizeof line, s.state, static_cast<int32_t>(s.first),
                             static_cast<int32_t>(s.last));
    if (n > 0) std::fwrite(line, 1, static_cast<size_t>(n), file);
  }
}

}  // namespace kelbrin::tool
