#pragma once
// A batch's patterns and shards.

#include <cstdint>
#include <string>

namespace kelbrin::tool {

// The pattern with every {name} replaced by `name`.
std::string expandPattern(const std::string& pattern, const std::string& name);

// --shard K/N: this is shard K (1 to N) of N. An error text, empty on success.
std::string parseShard(const std::string& text, int64_t& shard, int64_t& shards);

}  // namespace kelbrin::tool
