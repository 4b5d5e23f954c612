#pragma once
// The filter's callbacks as the definition hands them to the host, and the
// instance block they share.

#include <cstddef>
#include <type_traits>

#include "core/shift_settings.h"
#include "host/vd_filter_abi.h"
#include "script/segment_log.h"

namespace kelbrin::host {

// The block the host allocates for each instance (inst_data_size bytes) and
// hands to every callback as filter_data. The settings come first, laid out as
// ever; what a run carries from one frame to the next follows, so two
// instances in one process never see each other's frames.
struct FilterInstance {
  ShiftSettings settings;
  float previousRatio;    // percentage of the last frame this instance ran
  SegmentLog segmentLog;  // the open segment of this instance's script lines
};

static_assert(std::is_standard_layout<FilterInstance>::value &&
                  std::is_trivially_copyable<FilterInstance>::value,
              "the host treats the instance as a raw block");
static_assert(offsetof(FilterInstance, settings) == 0, "layout");
static_assert(offsetof(FilterInstance, previousRatio) == 16, "layout");
static_assert(offsetof(FilterInstance, segmentLog) == 20, "layout");
static_assert(sizeof(FilterInstance) == 28, "layout");

inline FilterInstance& instanceOf(const void* fa) {
  return *static_cast<FilterInstance*>(static_cast<const FilterActivation*>(fa)->filter_data);
}
inline ShiftSettings& settingsOf(const void* fa) {
  return instanceOf(fa).settings;
}

long __cdecl paramProc(FilterActivation* fa, const FilterFunctions* ff);
int __cdecl runProc(const FilterActivation* fa, const FilterFunctions* ff);
int __cdecl configProc(FilterActivation* fa, const FilterFunctions* ff, HWND parent);
void __cdecl stringProc(const FilterActivation* fa, const FilterFunctions* ff, char* buf);
bool __cdecl fssProc(FilterActivation* fa, const FilterFunctions* ff, char* buf, int buflen);

extern const CScriptObject scriptObject;

}  // namespace kelbrin::host
