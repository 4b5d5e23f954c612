// The host interface header compiles on its own, with its layout checks.
#include "avisynth/avs_abi.h"
