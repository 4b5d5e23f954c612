// The VapourSynth interface header compiles on its own, with its layout checks.
#include "vapoursynth/vs_abi.h"
