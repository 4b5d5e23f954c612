/*
 * Checks the arguments a script gave against one rule table and turns them into options, then
 * describes each output frame as a list of named properties. readRepairOptions settles the mode
 * first, because the mode decides which of the remaining arguments are allowed, and reports the
 * first broken rule through refuse. framePropertiesOf works from a frame's decision, its field
 * parity and the mode, so it needs nothing kept from the argument check.
 */
#include "core/repair_arguments.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelbrin {

// Indexed by RepairArgument, so the rows must stay in that enum's order. The fallback of order,
// -1, lies outside its range on purpose: it means not given, and a script that passes -1 is
// refused.
const RepairArgumentRule kRepairArguments[kRepairArgumentCount] = {
    {"mode", ArgumentType::kText, 0, 0, 0, "\"auto\" or \"plugin\"", false},
    {"stats", ArgumentType::kText, 0, 0, 0, "a path", false},
    {"engage", ArgumentType::kInt, kLowestThreshold, kHighestThreshold, kDefaultThreshold,
     "100 to 255", true},
    {"revert", ArgumentType::kInt, kLowestThreshold, kHighestThreshold, kDefaultThreshold,
     "100 to 255", true},
    {"start_shifted", ArgumentType::kBool, 0, 1, 0, "0 or 1", true},
    {"order", ArgumentType::kInt, 0, 1, -1, "1 (top field first) or 0 (bottom field first)", false},
};

const char kStatsUnreadable[] = "stats \"%.300s\": %s";
const char kOutOfMemory[] = "out of memory";

namespace {

// The threshold range in the table is the one the settings take.
static_assert(kLowestThreshold == 100 && kHighestThreshold == 255 && kDefaultThreshold == 175,
              "the ranges the messages name");

// Returns false so that a caller can refuse and return in one statement. The prefix is joined in a
// second step and so is never read as a format; text beyond either buffer is cut off.
bool refuse(char* message, size_t room, const char* prefix, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::snprintf(message, room, "%s%s", prefix, text);
  return false;
}

}  // namespace

// On failure the mode and path in options may already be written, while the settings and order are
// not.
bool readRepairOptions(const GivenArguments& given, const char* prefix, RepairOptions& options,
                       char* message, size_t room) {
  const char* mode = given.given[kArgMode] ? given.text[kArgMode] : nullptr;
  const char* stats = given.given[kArgStats] ? given.text[kArgStats] : nullptr;
  options.mode = stats ? ClipMode::kStats : ClipMode::kAuto;
  // Only the pointer is kept, so the caller's text must outlive the options.
  options.statsPath = stats;
  if (mode) {
    if (std::strcmp(mode, "plugin") == 0) {
      options.mode = ClipMode::kPlugin;
    } else if (std::strcmp(mode, "auto") != 0) {
      return refuse(message, room, prefix, "mode must be %s (got \"%.200s\")",
                    kRepairArguments[kArgMode].range, mode);
    }
    // Even mode="auto" is refused beside stats, since a table already fixes the mode.
    if (stats) {
      return refuse(message, room, prefix,
                    "stats and mode: give one of them (stats repeats the decisions the tool "
                    "wrote there)");
    }
  }
  // Values stay 64 bits wide until their range is checked: 4294967396 is refused here, where a
  // cast to 32 bits first would turn it into a valid 100.
  int64_t values[kRepairArgumentCount] = {};
  for (int32_t i = kArgEngage; i < kRepairArgumentCount; ++i) {
    const RepairArgumentRule& rule = kRepairArguments[i];
    values[i] = rule.fallback;
    if (!given.given[i]) continue;
    // Tested before the range, so engage=50 without the plug-in mode is told about the mode, not
    // about 100 to 255.
    if (rule.pluginOnly && options.mode != ClipMode::kPlugin) {
      return refuse(message, room, prefix,
                    "%s is a setting of the plug-in's decision: it needs mode=\"plugin\"",
                    rule.name);
    }
    const int64_t v = given.value[i];
    if (v < rule.low || v > rule.high) {
      return refuse(message, room, prefix, "%s must be %s (got %lld)", rule.name, rule.range,
                    static_cast<long long>(v));
    }
    values[i] = v;
  }
  resetToDefaults(options.settings);
  options.settings.engageThreshold = static_cast<int32_t>(values[kArgEngage]);
  options.settings.revertThreshold = static_cast<int32_t>(values[kArgRevert]);
  options.settings.startShifted = static_cast<uint8_t>(values[kArgStartShifted]);
  // Top field first (1): the bottom field comes from the frame before.
  options.orderParity = static_cast<int32_t>(values[kArgOrder]);
  return true;
}

// The caller provides room for kMaxFrameProperties entries. A shifted frame in auto mode fills all
// seven; a normal video frame in stats mode fills four.
int32_t framePropertiesOf(const FrameDecision& decision, int32_t parity, ClipMode mode,
                          FrameProperty* p) {
  int32_t count = 0;
  auto integer = [&](const char* name, int64_t value) {
    p[count++] = FrameProperty{name, PropertyType::kInt, value, 0.0, nullptr};
  };
  auto text = [&](const char* name, const char* value) {
    p[count++] = FrameProperty{name, PropertyType::kText, 0, 0.0, value};
  };
  const bool shifted = decision.state == kShifted;
  integer("KelbrinShifted", shifted ? 1 : 0);
  // The field that was late: the other one came from the frame before.
  if (shifted) text("KelbrinLate", (parity & 1) ? "top" : "bottom");
  text("KelbrinMode", mode == ClipMode::kAuto     ? "auto"
                      : mode == ClipMode::kPlugin ? "plugin"
                                                  : "stats");
  if (mode != ClipMode::kPlugin) {
    const FrameKind kind = decision.kind;
    text("KelbrinKind", kind == FrameKind::kVideo      ? "video"
                        : kind == FrameKind::kPulldown ? "3:2"
                                                       : "film");
  }
  if (mode != ClipMode::kStats) {
    p[count++] = FrameProperty{mode == ClipMode::kAuto ? "KelbrinEvidence" : "KelbrinPercentage",
                               PropertyType::kFloat, 0, decision.measure, nullptr};
  }
  integer("_Combed", decision.combed ? 1 : 0);
  // Interlaced video is left as it came, its field order with it; every
  // other frame is one picture.
  if (decision.kind != FrameKind::kVideo || shifted) integer("_FieldBased", 0);
  return count;
}

}  // namespace kelbrin
