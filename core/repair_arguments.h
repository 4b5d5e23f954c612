#pragma once
// The frameserver plug-ins' arguments, their rules and their messages, and
// the names and values of the properties their frames carry: one table both
// plug-ins translate to their host's records.

#include <cstddef>
#include <cstdint>

#include "core/clip_decisions.h"
#include "core/shift_settings.h"

namespace kelbrin {

// The arguments after the clip, in the order both plug-ins declare them.
enum RepairArgument : int32_t {
  kArgMode,
  kArgStats,
  kArgEngage,
  kArgRevert,
  kArgStartShifted,
  kArgOrder,
  kRepairArgumentCount
};

enum class ArgumentType : uint8_t { kText, kInt, kBool };

struct RepairArgumentRule {
  const char* name;
  ArgumentType type;
  int64_t low, high, fallback;  // kInt and kBool: the values taken, the default
  const char* range;            // the values taken, as the messages say them
  bool pluginOnly;              // a setting of the plug-in's rule
};

extern const RepairArgumentRule kRepairArguments[kRepairArgumentCount];

// What the script gave: per argument whether it is there, and its text
// (kText) or its value (kInt; kBool 0 or 1).
struct GivenArguments {
  bool given[kRepairArgumentCount];
  const char* text[kRepairArgumentCount];
  int64_t value[kRepairArgumentCount];
};

struct RepairOptions {
  ClipMode mode;
  const char* statsPath;  // table mode: the tool's statistics (the caller's text)
  ShiftSettings settings;
  int32_t orderParity;  // the order given as a parity, -1: not given
};

// Checks the arguments as the tool checks its options; false with the
// message, after `prefix` (the host's function name and ": "), in `message`.
bool readRepairOptions(const GivenArguments& given, const char* prefix, RepairOptions& options,
                       char* message, size_t room);

// The messages the hosts share, after their prefix.
// A statistics file that cannot be used (%s: its path, then why).
extern const char kStatsUnreadable[];
extern const char kOutOfMemory[];

// A frame's properties, in the order they are set.
enum class PropertyType : uint8_t { kInt, kFloat, kText };
struct FrameProperty {
  const char* name;
  PropertyType type;
  int64_t integer;
  double real;
  const char* text;
};
constexpr int32_t kMaxFrameProperties = 7;

// The properties of a frame output with `decision`, its field parity
// `parity`, in `mode`; their count.
int32_t framePropertiesOf(const FrameDecision& decision, int32_t parity, ClipMode mode,
                          FrameProperty* properties);

}  // namespace kelbrin
