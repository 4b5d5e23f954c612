#pragma once
// Kept for the files that still include it by this name.

#include "tools/kelbrin/media/tool_error.h"
