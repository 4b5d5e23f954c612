#include "tools/kelbrin/files/run_files.h"

#include <algorithm>
#include <climits>

#include "script/segment_log.h"
#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/files/signals.h"

namespace kelbrin::tool {

RunFiles::RunFiles(const std::string& input, const std::vector<WrittenPath>& paths) {
  checkWrittenPaths(input, paths);
  for (const WrittenPath& p : paths) {
    // A file that accumulates starts as a copy of what it holds.
    const auto mode = p.append ? PendingFile::Mode::kAppend : PendingFile::Mode::kReplace;
    files_.push_back({p.kind, std::make_unique<PendingFile>(p.path, mode)});
  }
  // The video, the largest, is renamed last: a failure to rename a side file
  // (there is hardly any) then leaves no new video pretending all went well.
  std::stable_partition(files_.begin(), files_.end(),
                        [](const Entry& e) { return e.kind != WrittenKind::kVideo; });
}

RunFiles::RunFiles(const Options& options)
    : RunFiles(options.demo ? std::string() : options.input, writtenPaths(options)) {}

PendingFile* RunFiles::find(WrittenKind kind) const {
  for (const Entry& e : files_) {
    if (e.kind == kind) return e.file.get();
  }
  return nullptr;
}

std::vector<std::pair<std::string, int64_t>> RunFiles::sharedFiles() const {
  std::vector<std::pair<std::string, int64_t>> shared;
  for (const Entry& e : files_) {
    if (e.file->otherLinks() > 0) shared.emplace_back(e.file->finalPath(), e.file->otherLinks());
  }
  return shared;
}

std::string RunFiles::videoPath() const {
  const PendingFile* video = find(WrittenKind::kVideo);
  return video ? video->temporaryPath() : std::string();
}

std::string RunFiles::samplePath() const {
  const PendingFile* sample = find(WrittenKind::kSample);
  return sample ? sample->temporaryPath() : std::string();
}

std::FILE* RunFiles::stream(WrittenKind kind) {
  PendingFile* file = find(kind);
  return file ? file->stream() : nullptr;
}

void RunFiles::write(WrittenKind kind, const std::string& text) {
  if (std::FILE* file = stream(kind)) std::fwrite(text.data(), 1, text.size(), file);
}

void RunFiles::commit(const std::vector<Segment>& segments) {
  if (std::FILE* script = stream(WrittenKind::kSegmentScript)) writeSegmentLines(script, segments);
  for (const Entry& e : files_) e.file->ready();
  // A stopped run renames nothing; past this point it renames everything,
  // with nothing else between the renames: the moment in which a kill can
  // leave new files beside old ones is kept as short as it can be.
  throwIfStopped();
  for (const Entry& e : files_) e.file->publish();
  for (const Entry& e : files_) e.file->syncName();
}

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
