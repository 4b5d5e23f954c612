// The module's entry points, its one filter definition and the per-frame
// callbacks that feed the host's bitmaps to the core and the segment log.

#include "core/frame_procedure.h"
#include "core/shift_settings.h"
#include "host/callbacks.h"
#include "script/segment_log.h"

namespace kelbrin::host {
namespace {

int __cdecl initProc(FilterActivation* fa, const FilterFunctions*) {
  FilterInstance& instance = instanceOf(fa);
  resetToDefaults(instance.settings);
  instance.previousRatio = 0.0f;
  instance.segmentLog = SegmentLog{0, 0, 0};
  return 0;
}

BitmapView viewOf(const VFBitmap& bitmap) {
  return BitmapView{bitmap.data, bitmap.w, bitmap.h, bitmap.pitch};
}

FilterDefinition filterDefinition = {
    nullptr,  // next
    nullptr,  // prev
    nullptr,  // module
    "deinterlacer - Kelbrin 2.0a",
    "Corrects movies transferred to PAL video",
    "Kelbrin developers",
    nullptr,  // private_data
    sizeof(FilterInstance),
    initProc,
    nullptr,  // deinitProc
    runProc,
    paramProc,
    configProc,
    stringProc,
    nullptr,  // startProc
    nullptr,  // endProc
    &scriptObject,
    fssProc,
};

// What addFilter returned; removed again on unload.
FilterDefinition* definitionHandle = nullptr;

}  // namespace

long __cdecl paramProc(FilterActivation*, const FilterFunctions*) {
  return FILTERPARAM_SWAP_BUFFERS | FILTERPARAM_NEEDS_LAST;
}

int __cdecl runProc(const FilterActivation* fa, const FilterFunctions*) {
  FilterInstance& instance = instanceOf(fa);
  ShiftSettings& settings = instance.settings;
  const BitmapView source = viewOf(*fa->src);
  const BitmapView output = viewOf(*fa->dst);
  // A host that hands no previous frame gets its rows interpolated.
  const BitmapView previous =
      fa->last ? viewOf(*fa->last) : BitmapView{nullptr, source.w, source.h, 0};
  const int32_t frameNumber = fa->pfsi->lCurrentFrame;
  const uint8_t state =
      processFrame(source, previous, output, frameNumber, settings, instance.previousRatio);
  onFrame(instance.segmentLog, state, frameNumber, settings.startShifted, settings.writeScript);
  return 0;
}

}  // namespace kelbrin::host

extern "C" int __cdecl VirtualdubFilterModuleInit2(FilterModule* fm, const FilterFunctions* ff,
                                                   int& vdfd_ver, int& vdfd_compat) {
  using namespace kelbrin::host;
  definitionHandle = ff->addFilter(fm, &filterDefinition, sizeof(FilterDefinition));
  if (!definitionHandle) return 1;
  vdfd_ver = VIRTUALDUB_FILTERDEF_VERSION;
  vdfd_compat = VIRTUALDUB_FILTERDEF_COMPATIBLE;
  return 0;
}

extern "C" void __cdecl VirtualdubFilterModuleDeinit(FilterModule*, const FilterFunctions* ff) {
  ff->removeFilter(kelbrin::host::definitionHandle);
}
