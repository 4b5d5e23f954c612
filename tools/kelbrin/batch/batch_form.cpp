/*
 * Text work for a batch: filling a name into a pattern, and reading K/N into two numbers checked
 * against each other.
 */
#include "tools/kelbrin/batch/batch_form.h"

#include <cstdint>

#include "tools/kelbrin/options.h"

namespace kelbrin::tool {
namespace {

constexpr int64_t kMostShards = 1000000;

bool parseCount(const std::string& text, int64_t& value) {
  // Nine digits keep the value below 10^9, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string expandPattern(const std::string& pattern, const std::string& name) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = pattern.find(kNameField, at)) != std::string::npos;) {
    out += pattern.substr(at, found - at) + name;
    // Goes on behind the field in the pattern, so a field inside `name` is not expanded again.
    at = found + std::char_traits<char>::length(kNameField);
  }
  return out + pattern.substr(at);
}

std::string parseShard(const std::string& text, int64_t& shard, int64_t& shards) {
  const size_t slash = text.find('/');
  const std::string error =
      "option --shard needs K/N, this shard's number from 1 to N of N "
      "shards (at most " +
      std::to_string(kMostShards) + "), not '" + text + "'";
  if (slash == std::string::npos || !parseCount(text.substr(0, slash), shard) ||
      !parseCount(text.substr(slash + 1), shards)) {
    return error;
  }
  // 5/4 is refused here, with shard 5 and shards 4 already stored.
  if (shards < 1 || shards > kMostShards || shard < 1 || shard > shards) return error;
  return "";
}

}  // namespace kelbrin::tool
