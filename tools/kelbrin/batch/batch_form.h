#pragma once
// Which command lines are a batch: those that name their inputs' outputs by
// a pattern ({name}), give an option only a batch takes (--inputs, --jobs,
// --table, --shard), or name a folder as the input.

#include <string>

#include "tools/kelbrin/options.h"

namespace kelbrin::tool {

// What a pattern's {name} stands for: the input's last name without its
// extension.
constexpr const char* kNameField = "{name}";
// Files run at once, at most.
constexpr int kMostJobs = 256;

bool batchForm(const Options& options);

// The pattern with every {name} replaced by `name`.
std::string expandPattern(const std::string& pattern, const std::string& name);

// --shard K/N: this is shard K (1 to N) of N. An error text, empty on success.
std::string parseShard(const std::string& text, int64_t& shard, int64_t& shards);

}  // namespace kelbrin::tool
