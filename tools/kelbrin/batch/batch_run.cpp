/*
 * Runs a planned batch as child processes, several at once, and sums them up. Files whose outputs
 * exist are settled first; then one loop starts children while there are free slots, polls their
 * pipes, reaps those that ended and redraws the progress line. Each file's state moves from
 * waiting to running to ended, or straight to ended when it is skipped or cannot be started, and
 * its row's result text is what the progress line and the final count go by. A stop request starts
 * nothing more, but the loop goes on until the running children have ended.
 */
#include "tools/kelbrin/batch/batch_run.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/kelbrin/base/clock_text.h"
#include "tools/kelbrin/batch/batch_plan.h"
#include "tools/kelbrin/batch/batch_table.h"
#include "tools/kelbrin/batch/child_process.h"
#include "tools/kelbrin/files/signals.h"
#include "tools/kelbrin/media/thread_budget.h"

namespace kelbrin::tool {
namespace {

// Failed files named in the summary; the table has them all.
constexpr size_t kListedFailures = 10;

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// One line of text for the table and the terminal: whatever a name or a
// message holds, no control character gets through.
std::string oneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // The cast matters for UTF-8 names: where char is signed, bytes from 0x80 up are negative and
    // would pass as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// A final newline adds no empty line, while an empty line in between is kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Only a regular file counts, so a folder or a device at an output's path leaves the input to be
// run.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// prepare() compares this text with the outputs column of an earlier table, so with another
// separator the old rows of files with several outputs would no longer match.
std::string joined(const std::vector<std::string>& names) {
  std::string t;
  for (const std::string& n : names) t += (t.empty() ? "" : "; ") + n;
  return t;
}

// The progress line on a terminal, redrawn in place and cleared for notices.
class BatchConsole {
 public:
  BatchConsole(bool quiet, bool progress) : quiet_(quiet), progress_(progress && !quiet) {}
  ~BatchConsole() { clear(); }
  // Errors are printed with --quiet too.
  void line(const std::string& text, bool error) {
    if (quiet_ && !error) return;
    clear();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  void progress(const std::string& text) {
    if (!progress_) return;
    // The escape erases what a longer line drawn before would leave to the right of this one.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool quiet_, progress_;
  bool drawn_ = false;
};

// `file` points into the plan, which must outlive this. `run` is set while the file is running and
// reset in finish(), so it may be used only in stage kRunning.
struct FileState {
  const BatchFile* file;
  TableRow row;
  enum class Stage { kWaiting, kRunning, kEnded } stage = Stage::kWaiting;
  std::unique_ptr<ChildRun> run;
  Clock::time_point started;
  int64_t frames = 0, normal = 0, shifted = 0;  // of a run done now
};

class Batch {
 public:
  explicit Batch(const BatchPlan& plan)
      : plan_(plan), console_(plan.quiet, ::isatty(STDERR_FILENO)) {}
  int run();

 private:
  void prepare();
  void startRuns();
  void wait();
  void finish(FileState& f);
  void failed(FileState& f, const std::string& reason);
  void saveTable();
  void drawProgress();
  int conclude();

  const BatchPlan& plan_;
  BatchConsole console_;
  std::vector<FileState> files_;
  size_t next_ = 0;  // the first file that may still be waiting
  int running_ = 0;
  // A stop signal is passed to the children once, not at every turn of the loop.
  bool forwarded_ = false;
  // Never reset: one failed write makes the exit status 1 even if a later write succeeds.
  bool tableFailed_ = false;
  Clock::time_point start_ = Clock::now();
  // Starts below zero so that the first call of drawProgress() passes its 0.2 s test.
  double lastDrawn_ = -1;
  // Input sizes of the files not skipped, the whole against which the ETA is reckoned.
  int64_t bytesToRun_ = 0;
};

// Settles which files need no run and fills every row, before anything is started or the table is
// written. The old table has to be read here, since the first saveTable() replaces it.
void Batch::prepare() {
  std::map<std::string, TableRow> before;
  if (!plan_.table.empty()) {
    std::vector<TableRow> rows;
    if (readTable(plan_.table, rows) == TableRead::kNotTable) {
      throw ToolError(plan_.table,
                      "is not the table of a batch (its first line is not the table's header), so "
                      "it is not replaced; choose another --table or remove it");
    }
    // The pair builds its key before its row, so r.input is copied before r is moved from. Of two
    // rows for one input the first is kept.
    for (TableRow& r : rows) before.emplace(r.input, std::move(r));
  }
  files_.reserve(plan_.files.size());
  for (const BatchFile& file : plan_.files) {
    FileState f;
    f.file = &file;
    f.row.input = file.input;
    f.row.outputs = joined(file.outputs);
    f.row.result = "pending";
    const bool done = !plan_.redo && std::all_of(file.outputs.begin(), file.outputs.end(), exists);
    if (done) {
      // Its outputs were renamed into place only when complete: the file
      // was done, and its row of then still holds.
      const auto old = before.find(file.input);
      // The old row's numbers are taken over only if it names the same outputs and tells of a
      // finished run; otherwise the file is still skipped, but with a row holding no numbers.
      if (old != before.end() && old->second.outputs == f.row.outputs &&
          (old->second.result == "done" || old->second.result == "skipped")) {
        f.row = old->second;
      }
      f.row.result = "skipped";
      f.stage = FileState::Stage::kEnded;
    } else {
      bytesToRun_ += file.bytes;
    }
    files_.push_back(std::move(f));
  }
}

// Fills the free slots in file order. It returns when `jobs` runs are going, no file waits or a
// stop is requested.
void Batch::startRuns() {
  while (running_ < plan_.jobs && !stopRequested()) {
    while (next_ < files_.size() && files_[next_].stage != FileState::Stage::kWaiting) ++next_;
    if (next_ >= files_.size()) return;
    // The cores not held by the runs going are shared by those to start
    // now: all of them at first, and near the end the last files get the
    // cores the finished ones free.
    int held = 0;
    for (const FileState& f : files_) {
      if (f.stage == FileState::Stage::kRunning) held += f.run->threads();
    }
    size_t waiting = 0;
    for (size_t i = next_; i < files_.size(); ++i) {
      waiting += files_[i].stage == FileState::Stage::kWaiting ? 1 : 0;
    }
    const int slots =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(plan_.jobs - running_), waiting));
    // With 8 cores, 4 jobs and 10 files waiting, the first gets 8 / 4 = 2 threads, the second (8 -
    // 2) / 3 = 2. If one file is left beside one run holding 2, it gets 6, unless kMostThreads is
    // less. With more jobs than cores the division can give 0 or less, which the clamp raises to
    // 1.
    const int threads = std::clamp((plan_.cores - held) / std::max(1, slots), 1, kMostThreads);
    FileState& f = files_[next_];
    f.started = Clock::now();
    try {
      f.run = std::make_unique<ChildRun>(f.file->args, threads, f.file->input);
    } catch (const ToolError& e) {
      failed(f, e.subject + ": " + e.what());
      // failed() has marked the file as ended, so the next turn steps past it; it was never
      // counted in running_, and its slot is still free.
      continue;
    }
    f.stage = FileState::Stage::kRunning;
    ++running_;
  }
}

// One turn of waiting: sleeps until a pipe has something, a signal comes or the time is up, then
// passes on a stop, reads the running children and finishes those that have ended.
void Batch::wait() {
  std::vector<pollfd> fds;
  bool exiting = false;
  for (const FileState& f : files_) {
    if (f.stage != FileState::Stage::kRunning) continue;
    const std::vector<int> open = f.run->descriptors();
    for (const int fd : open) fds.push_back({fd, POLLIN, 0});
    exiting |= open.empty();
  }
  // Woken by a stop signal (no SA_RESTART); a signal just before poll waits
  // out the timeout, which also paces the progress line. A run whose pipes
  // have ended is a moment from its exit: waited for in short steps, so that
  // the next file starts at once.
  ::poll(fds.data(), fds.size(), exiting ? 1 : 200);
  if (stopRequested() && !forwarded_) {
    forwarded_ = true;
    for (const FileState& f : files_) {
      if (f.stage == FileState::Stage::kRunning) f.run->signal(stopSignal());
    }
  }
  for (FileState& f : files_) {
    if (f.stage != FileState::Stage::kRunning) continue;
    f.run->read();
    // Reaped only after its pipes have ended, so finish() sees the whole output. finish() also
    // drops f.run, which must not be touched after it.
    if (f.run->descriptors().empty() && f.run->reap()) finish(f);
  }
}

// Leaves running_ alone: startRuns() calls this before counting the run, finish() after taking it
// off. f.started must be set, as the row's seconds are measured from it.
void Batch::failed(FileState& f, const std::string& reason) {
  f.stage = FileState::Stage::kEnded;
  // The prefix is relied on elsewhere: drawProgress() looks for "failed", and conclude() cuts off
  // these 8 characters.
  f.row.result = "failed: " + oneLine(reason);
  f.row.seconds = secondsText(secondsSince(f.started));
  console_.line("kelbrin: " + oneLine(f.file->input) + ": failed: " + oneLine(reason), true);
  saveTable();
}

void Batch::finish(FileState& f) {
  --running_;
  const int status = f.run->waitStatus();
  const std::vector<std::string> errors = linesOf(f.run->standardError());
  // A run that ends on a stop signal is expected to exit with 128 plus its number, 130 for SIGINT
  // (2). Its row stays "pending", which conclude() counts as left to do. A run that still
  // completed with status 0 is recorded as done below.
  const bool stopped =
      stopRequested() && WIFEXITED(status) && WEXITSTATUS(status) == 128 + stopSignal();
  if (stopped) {
    // Stopped before its end: it left nothing, and is still to do.
    f.stage = FileState::Stage::kEnded;
    f.run.reset();
    return;
  }
  // Filled as a copy, so that a summary that cannot be read leaves nothing half filled in f.row.
  TableRow row = f.row;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && readSummary(f.run->standardOutput(), row)) {
    for (const std::string& e : errors) console_.line(oneLine(e), false);
    row.verdict = oneLine(row.verdict);
    row.unsure = oneLine(row.unsure);
    row.damage = oneLine(row.damage);
    row.seconds = secondsText(secondsSince(f.started));
    row.result = "done";
    f.row = row;
    f.stage = FileState::Stage::kEnded;
    std::sscanf(row.frames.c_str(), "%" SCNd64, &f.frames);
    std::sscanf(row.normal.c_str(), "%" SCNd64, &f.normal);
    std::sscanf(row.shifted.c_str(), "%" SCNd64, &f.shifted);
    f.run.reset();
    saveTable();
    return;
  }
  // The run's own error is its last line; the notices before it go along.
  std::string reason;
  // Searches from the last line back for one with the tool's own prefix, 9 characters long. From
  // "kelbrin: a.vob: cannot read" it takes "a.vob: cannot read", and the step below leaves "cannot
  // read".
  for (auto it = errors.rbegin(); it != errors.rend() && reason.empty(); ++it) {
    if (it->rfind("kelbrin: ", 0) == 0) reason = it->substr(9);
  }
  if (reason.empty() && !errors.empty()) reason = errors.back();
  // The row and the lines printed name the file already.
  const std::string named = f.file->input + ": ";
  // A message that is nothing but the name is kept, as cutting it would leave no reason.
  if (reason.rfind(named, 0) == 0 && reason.size() > named.size()) reason.erase(0, named.size());
  for (size_t i = 0; i + 1 < errors.size(); ++i) console_.line(oneLine(errors[i]), false);
  if (reason.empty()) {
    if (WIFSIGNALED(status)) {
      reason = "its run ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      reason = "its run printed no summary";
    } else {
      reason = "its run ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  f.run.reset();
  failed(f, reason);
}

// Writes all rows anew each time, the pending ones included, so the table on disk shows where the
// batch stands. After a failure later calls try again, but only the first error is printed.
void Batch::saveTable() {
  if (plan_.table.empty()) return;
  std::vector<TableRow> rows;
  rows.reserve(files_.size());
  for (const FileState& f : files_) rows.push_back(f.row);
  try {
    writeTable(plan_.table, rows);
  } catch (const ToolError& e) {
    // The files go on; the exit status tells.
    if (!tableFailed_) console_.line("kelbrin: " + e.subject + ": " + e.what(), true);
    tableFailed_ = true;
  }
}

void Batch::drawProgress() {
  const double elapsed = secondsSince(start_);
  if (elapsed - lastDrawn_ < 0.2) return;
  lastDrawn_ = elapsed;
  int64_t toRun = 0, ended = 0, failures = 0, frames = 0;
  double bytesDone = 0;
  for (const FileState& f : files_) {
    // Skipped files are left out of both counts and bytes; they took no time and would distort the
    // ETA.
    if (f.row.result == "skipped") continue;
    ++toRun;
    if (f.stage == FileState::Stage::kEnded) {
      ++ended;
      failures += f.row.result.rfind("failed", 0) == 0 ? 1 : 0;
      frames += f.frames;
      bytesDone += static_cast<double>(f.file->bytes);
    } else if (f.stage == FileState::Stage::kRunning) {
      const ProgressReport& p = f.run->progress();
      frames += p.done;
      // Until a run knows its total, its frames count for the speed but its bytes do not count as
      // done.
      if (p.total > 0) {
        bytesDone += static_cast<double>(f.file->bytes) *
                     std::min(1.0, static_cast<double>(p.done) / static_cast<double>(p.total));
      }
    }
  }
  char text[160];
  int n = std::snprintf(text, sizeof text, "kelbrin: %" PRId64 "/%" PRId64 " files", ended, toRun);
  if (failures > 0) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (%" PRId64 " failed)",
                       failures);
  }
  n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "  %.1f fps",
                     elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0);
  if (bytesDone > 0 && bytesToRun_ > 0 && elapsed > 1) {
    // Assumes the bytes left go as fast as those done: 250 MB of 1000 MB in 60 s leaves 750 * 60 /
    // 250 = 180 s, shown as 3:00.
    const double left = (static_cast<double>(bytesToRun_) - bytesDone) * elapsed / bytesDone;
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "  ETA %s",
                  clockText(std::max(0.0, left)).c_str());
  }
  console_.progress(text);
}

// Sorts the files by result text; whatever is not "done", "skipped" or "pending" counts as a
// failure. A stop takes precedence: it prints only what is left and returns the stop's exit code,
// even if files have failed.
int Batch::conclude() {
  console_.clear();
  int64_t done = 0, skipped = 0, left = 0, frames = 0, normal = 0, shifted = 0;
  std::vector<const FileState*> failures;
  for (const FileState& f : files_) {
    if (f.row.result == "done") {
      ++done;
      frames += f.frames;
      normal += f.normal;
      shifted += f.shifted;
    } else if (f.row.result == "skipped") {
      ++skipped;
    } else if (f.row.result == "pending") {
      ++left;
    } else {
      failures.push_back(&f);
    }
  }
  if (stopRequested()) {
    std::fprintf(stderr,
                 "kelbrin: %s: %" PRId64
                 " of %zu files left to do; the same command "
                 "goes on where this one stopped\n",
                 stopMessage().c_str(), left, files_.size());
    return stopExitCode();
  }
  if (!plan_.quiet) {
    const double seconds = secondsSince(start_);
    std::string t = "kelbrin: ";
    if (plan_.shards > 0) {
      t += "shard " + std::to_string(plan_.shard) + "/" + std::to_string(plan_.shards) + ", " +
           std::to_string(files_.size()) + " of " + std::to_string(plan_.allFiles) + " files";
    } else {
      t += std::to_string(files_.size()) + (files_.size() == 1 ? " file" : " files");
    }
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  " in %.2f s: %" PRId64 " done, %" PRId64 " skipped (done before), %zu failed\n",
                  seconds, done, skipped, failures.size());
    t += numbers;
    if (done > 0) {
      std::snprintf(
          numbers, sizeof numbers,
          "kelbrin: %" PRId64 " frames run (%.1f fps): %" PRId64 " Normal, %" PRId64 " Shifted\n",
          frames, seconds > 0 ? static_cast<double>(frames) / seconds : 0.0, normal, shifted);
      t += numbers;
    }
    for (size_t i = 0; i < failures.size() && i < kListedFailures; ++i) {
      t += "failed: " + oneLine(failures[i]->file->input) + ": " +
           failures[i]->row.result.substr(8) + "\n";
    }
    if (failures.size() > kListedFailures) {
      t += "  \xE2\x80\xA6 " + std::to_string(failures.size() - kListedFailures) + " more failed" +
           (plan_.table.empty() ? "" : " (see the table)") + "\n";
    }
    if (!plan_.table.empty()) t += "table: " + oneLine(plan_.table) + "\n";
    std::fwrite(t.data(), 1, t.size(), stdout);
    std::fflush(stdout);
  }
  return failures.empty() && !tableFailed_ ? 0 : 1;
}

// The first save puts down every row before any run starts. After startRuns(), no running child
// means that nothing is left to start or that a stop came, so the loop ends instead of polling for
// nothing.
int Batch::run() {
  prepare();
  saveTable();
  while (!stopRequested() || running_ > 0) {
    startRuns();
    if (running_ == 0) break;
    wait();
    drawProgress();
  }
  saveTable();
  return conclude();
}

}  // namespace

int runBatch(int argc, const char* const* argv, const Options& options) {
  try {
    // Installed before planning, so a stop while folders and lists are read is noticed too.
    installStopHandlers();
    const BatchPlan plan = planBatch(argc, argv, options);
    Batch batch(plan);
    // BatchUsageError derives from ToolError, so its handler must stay first; behind the other it
    // would never be reached, and a usage error would exit with 1 instead of 2.
    return batch.run();
  } catch (const BatchUsageError& e) {
    std::fprintf(stderr, "kelbrin: %s%s%s\n", e.subject.c_str(), e.subject.empty() ? "" : ": ",
                 e.what());
    return 2;
  } catch (const ToolError& e) {
    if (stopRequested()) {
      std::fprintf(stderr, "kelbrin: %s\n", stopMessage().c_str());
      return stopExitCode();
    }
    std::fprintf(stderr, "kelbrin: %s%s%s\n", e.subject.c_str(), e.subject.empty() ? "" : ": ",
                 e.what());
    return 1;
  }
}

}  // namespace kelbrin::tool
