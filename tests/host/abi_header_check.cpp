// The host interface header compiles on its own, with its layout checks.
#include "host/vd_filter_abi.h"
