#pragma once
// A batch's files and what the run of each one writes: the inputs gathered
// (names, every file of a folder, the lines of a list), sorted, this shard's
// taken, every output named by its pattern. All of it is checked before any
// file is run: no two inputs may share an output, no output may be an input,
// and every output must be one a single run could write.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kelbrin/base/tool_error.h"
#include "tools/kelbrin/options.h"

namespace kelbrin::tool {

struct BatchFile {
  std::string input;                 // as named; a folder's files as FOLDER/NAME
  std::vector<std::string> args;     // the run's command line, the program's name first
  std::vector<std::string> outputs;  // every file the run writes, the video first
  int64_t bytes = 0;                 // the input's size; 0 when not a regular file
};

struct BatchPlan {
  std::vector<BatchFile> files;   // this shard's, in the order of their names
  int64_t allFiles = 0;           // in every shard
  int64_t shard = 0, shards = 0;  // 0: the batch is not split
  std::string table;              // empty: none
  int jobs = 0;                   // files at once
  int cores = 1;                  // the thread budget the runs share
  bool redo = false;              // -y: files done before are run again
  bool quiet = false;
};

// A command line the batch refuses: exit 2, as for the single run's.
struct BatchUsageError : ToolError {
  using ToolError::ToolError;
};

// The CPUs this process may run on.
int availableCores();

// Throws BatchUsageError for what the command line asks wrongly, ToolError
// for a file that cannot be read or written (the list, a folder, an output's
// folder).
BatchPlan planBatch(int argc, const char* const* argv, const Options& options);

// "out/{name}.mkv" for "in/a.b.vob": "out/a.b.mkv". The input's last name
// without its extension, as the patterns use it.
std::string nameOfInput(const std::string& input);

}  // namespace kelbrin::tool
