#include "tools/kelbrin/batch/batch_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "tools/kelbrin/base/read_all.h"
#include "tools/kelbrin/batch/batch_form.h"
#include "tools/kelbrin/files/output_paths.h"
#include "tools/kelbrin/reports/side_outputs.h"

namespace kelbrin::tool {
namespace {

// A list longer than this is no list of video files.
constexpr size_t kLongestList = 64u << 20;

// The patterned options, as a run is given them.
struct Pattern {
  std::string Options::*field;
  const char* option;
};
constexpr Pattern kPatterns[] = {
    {&Options::output, "-o"},
    {&Options::statsFile, "--stats"},
    {&Options::avsFile, "--avs"},
    {&Options::plotFile, "--plot"},
};

// What a name will be once written (as the single run's checks tell files
// apart): an existing file by its device and inode, a new one by its
// folder's and its own name.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator<(const FileKey& o) const {
    return std::tie(dev, ino, name) < std::tie(o.dev, o.ino, o.name);
  }
};

bool keyOfInput(const std::string& input, FileKey& key) {
  struct stat st {};
  if (::stat(localFileName(input).c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino, ""};
  return true;
}

bool keyOfOutput(const std::string& path, FileKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    key = {st.st_dev, st.st_ino, ""};
    return true;
  }
  const PathParts parts = splitPath(writtenFileOf(path));
  const std::string dir = parts.folder.empty() ? "." : parts.folder;
  if (::stat(dir.c_str(), &st) != 0) return false;  // the single run's check names it
  key = {st.st_dev, st.st_ino, parts.name};
  return true;
}

class InputGathering {
 public:
  // A name given on the command line or in a list: a folder is its files.
  void add(const std::string& name, const std::string& where) {
    if (name == "-" || name == "pipe:0" || name == "pipe:") {
      throw BatchUsageError(where,
                            "a batch does not read its videos from standard input; name "
                            "the files, or list them with --inputs");
    }
    struct stat st {};
    const std::string local = localFileName(name);
    if (::stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      names_.push_back(name);
      return;
    }
    DIR* d = ::opendir(local.c_str());
    if (!d) throw ToolError(name, std::strerror(errno));
    const std::string folder = local.back() == '/' ? local : local + "/";
    std::vector<std::string> found;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      // Hidden files are no one's videos, and among them are the temporary
      // files of runs writing into this folder.
      if (e->d_name[0] == '.') continue;
      const std::string path = folder + e->d_name;
      struct stat entry {};
      if (::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) continue;
      found.push_back(path);
    }
    const int error = errno;
    ::closedir(d);
    if (error != 0) throw ToolError(name, std::strerror(error));
    names_.insert(names_.end(), found.begin(), found.end());
  }

  // One name a line; empty lines are skipped, a line's CR (a list made on
  // Windows) is not part of its name.
  void addList(const std::string& list) {
    const bool standardInput = list == "-";
    const std::string local = localFileName(list);
    const int fd = standardInput ? STDIN_FILENO : ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(list, std::strerror(errno));
    std::string text;
    bool whole = false;
    try {
      whole = readAtMost(fd, kLongestList, list, text);
    } catch (const ToolError&) {
      if (!standardInput) ::close(fd);
      throw;
    }
    if (!standardInput) ::close(fd);
    if (!whole) throw ToolError(list, "is longer than a list of names can be (64 MiB)");
    const std::string where = standardInput ? std::string("standard input") : list;
    size_t line = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string name = text.substr(at, end - at);
      at = end + 1;
      ++line;
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (name.empty()) continue;
      const std::string here = where + ", line " + std::to_string(line);
      if (name.find('\0') != std::string::npos) {
        throw ToolError(here, "a name with a NUL byte in it (is this a list of names?)");
      }
      if (name.size() >= PATH_MAX) throw ToolError(here, std::strerror(ENAMETOOLONG));
      add(name, here);
    }
  }

  // Sorted by name, each once.
  std::vector<std::string> sorted() {
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    return names_;
  }

 private:
  std::vector<std::string> names_;
};

std::string quotedName(const std::string& name) {
  return "'" + name + "'";
}

// What the batch form asks that a batch cannot do.
void refuseWhatNoBatchDoes(const Options& o) {
  if (o.demo) throw BatchUsageError("", "--demo runs the built-in sample, not a batch");
  if (!o.scriptFile.empty()) {
    throw BatchUsageError(
        "",
        "--script and --script-file append to one file at every run, so a batch run again "
        "would add a file's lines twice; give each file a whole script: --avs '{name}.avs'");
  }
  if (o.suggest) {
    throw BatchUsageError("", "--suggest prints the settings for one file; run it on one file");
  }
}

}  // namespace

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::string nameOfInput(const std::string& input) {
  const std::string name = splitPath(localFileName(input)).name;
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

BatchPlan planBatch(int argc, const char* const* argv, const Options& options) {
  refuseWhatNoBatchDoes(options);
  BatchPlan plan;
  const BatchChoices& choices = options.batch;
  if (!choices.shard.empty()) {
    const std::string error = parseShard(choices.shard, plan.shard, plan.shards);
    if (!error.empty()) throw BatchUsageError("", error);
  }
  plan.table = choices.table.empty() ? std::string() : localFileName(choices.table);
  plan.redo = options.overwrite == Overwrite::kYes;
  plan.quiet = options.quiet;
  plan.cores = availableCores();
  // Files side by side with two threads each get more frames through than
  // fewer files with more threads (scripts/bench-batch.sh); more files at
  // once would only add memory.
  plan.jobs = choices.jobs > 0 ? choices.jobs : std::max(1, plan.cores / 2);

  InputGathering gathering;
  for (size_t i = 0; i < choices.inputs.size(); ++i) {
    gathering.add(choices.inputs[i], choices.inputs[i]);
  }
  if (!choices.inputList.empty()) gathering.addList(choices.inputList);
  const std::vector<std::string> inputs = gathering.sorted();

  // What every run is given as the batch was: all but the files it names.
  std::vector<std::string> common = {argv[0]};
  const std::set<int> own(choices.ownArgs.begin(), choices.ownArgs.end());
  for (int i = 1; i < argc; ++i) {
    if (!own.count(i)) common.push_back(argv[i]);
  }
  common.push_back("-y");  // a file is run when its outputs are missing or to be redone

  // Each run's own command line, checked as it will check it (a batch of no
  // files checks what any would be given).
  const auto runOf = [&](BatchFile& file) {
    file.args = common;
    const std::string name = nameOfInput(file.input);
    for (const Pattern& p : kPatterns) {
      const std::string& pattern = options.*p.field;
      if (pattern.empty()) continue;
      file.args.push_back(p.option);
      file.args.push_back(expandPattern(pattern, name));
    }
    file.args.push_back("--");
    file.args.push_back(file.input);
    std::vector<const char*> args;
    for (const std::string& a : file.args) args.push_back(a.c_str());
    Options run;
    run.batch.single = true;
    const std::string error = parseOptions(static_cast<int>(args.size()), args.data(), run);
    if (!error.empty()) throw BatchUsageError("", error);
    return run;
  };
  std::vector<BatchFile> all(inputs.size());
  std::vector<Options> runs;
  runs.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    BatchFile& file = all[i];
    file.input = inputs[i];
    runs.push_back(runOf(file));
    for (const WrittenPath& w : writtenPaths(runs.back())) file.outputs.push_back(w.path);
    struct stat st {};
    if (::stat(localFileName(file.input).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      file.bytes = st.st_size;
    }
  }
  if (all.empty()) {
    BatchFile none;
    none.input = "input.vob";
    runOf(none);
  }
  plan.allFiles = static_cast<int64_t>(all.size());

  // No output of one file may be another's, nor any input, in any shard:
  // shards run apart and would overwrite each other's files.
  std::map<FileKey, const BatchFile*> written;
  std::map<FileKey, const BatchFile*> read;
  for (const BatchFile& f : all) {
    FileKey key;
    if (keyOfInput(f.input, key)) read.emplace(key, &f);
  }
  for (const BatchFile& f : all) {
    for (const std::string& out : f.outputs) {
      FileKey key;
      if (!keyOfOutput(out, key)) continue;
      const auto input = read.find(key);
      if (input != read.end()) {
        throw BatchUsageError(out,
                              (input->second == &f ? std::string("is the input of its own run")
                                                   : "would be written for " + quotedName(f.input) +
                                                         " but is an input of the batch") +
                                  "; write the outputs into another folder");
      }
      const auto [at, added] = written.emplace(key, &f);
      if (!added && at->second != &f) {
        throw BatchUsageError(
            out, "would be written for both " + quotedName(at->second->input) + " and " +
                     quotedName(f.input) +
                     "; a batch names each file's outputs apart ({name} in every pattern, and "
                     "inputs of different names)");
      }
    }
  }
  if (!choices.inputList.empty() && choices.inputList != "-") {
    FileKey key;
    const auto at = keyOfInput(choices.inputList, key) ? written.find(key) : written.end();
    if (at != written.end()) {
      throw BatchUsageError(choices.inputList, "the list of inputs would be written for " +
                                                   quotedName(at->second->input));
    }
  }
  if (!plan.table.empty()) {
    FileKey key;
    if (keyOfOutput(plan.table, key)) {
      if (read.count(key))
        throw BatchUsageError(choices.table, "the table is an input of the batch");
      const auto at = written.find(key);
      if (at != written.end()) {
        throw BatchUsageError(choices.table, "the table would be written for " +
                                                 quotedName(at->second->input) + " too");
      }
    }
    checkWrittenPaths("", {WrittenPath{plan.table, WrittenKind::kSide, "table"}});
  }

  // This shard's files, each one's outputs checked as a single run checks
  // them, before any is run.
  for (size_t i = 0; i < all.size(); ++i) {
    if (plan.shards > 0 &&
        static_cast<int64_t>(i % static_cast<size_t>(plan.shards)) != plan.shard - 1) {
      continue;
    }
    checkWrittenPaths(runs[i].input, writtenPaths(runs[i]));
    plan.files.push_back(std::move(all[i]));
  }
  return plan;
}

}  // namespace kelbrin::tool
