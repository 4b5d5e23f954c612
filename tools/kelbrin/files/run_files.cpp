#include "tools/kelbrin/files/run_files.h"

#include <algorithm>

#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/files/signals.h"

namespace kelbrin::tool {

RunFiles::RunFiles(const std::string& input, const std::vector<WrittenPath>& paths) {
  checkWrittenPaths(input, paths);
  for (const WrittenPath& p : paths) {
    // A file that accumulates starts as a copy of what it holds.
    const auto mode = p.append ? PendingFile::Mode::kAppend : PendingFile::Mode::kReplace;
    files_.push_back({p.kind, p.side, std::make_unique<PendingFile>(p.path, mode)});
  }
  // The video, the largest, is renamed last: a failure to rename a side file
  // (there is hardly any) then leaves no new video pretending all went well.
  std::stable_partition(files_.begin(), files_.end(),
                        [](const Entry& e) { return e.kind != WrittenKind::kVideo; });
}

const RunFiles::Entry* RunFiles::find(WrittenKind kind, const SideOutputRow* side) const {
  for (const Entry& e : files_) {
    if (e.kind == kind && e.side == side) return &e;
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
  const Entry* video = find(WrittenKind::kVideo);
  return video ? video->file->temporaryPath() : std::string();
}

std::string RunFiles::samplePath() const {
  const Entry* sample = find(WrittenKind::kSample);
  return sample ? sample->file->temporaryPath() : std::string();
}

std::FILE* RunFiles::stream(const SideOutputRow& side) {
  const Entry* e = find(WrittenKind::kSide, &side);
  return e ? e->file->stream() : nullptr;
}

void RunFiles::commit() {
  for (const Entry& e : files_) e.file->ready();
  // A stopped run renames nothing; past this point it renames everything,
  // with nothing else between the renames: the moment in which a kill can
  // leave new files beside old ones is kept as short as it can be.
  throwIfStopped();
  for (const Entry& e : files_) e.file->publish();
  for (const Entry& e : files_) e.file->syncName();
}

}  // namespace kelbrin::tool
