#pragma once
// The batch form of the tool: every file of the batch run as a single run
// (this program started again with that file's command line), several at a
// time within one thread budget, with one progress line for them all; files
// whose outputs exist are done already and skipped; one file's failure is
// recorded and the others go on; the overview table is kept whole.

#include "tools/kelbrin/options.h"

namespace kelbrin::tool {

// The exit status: 0 when every file is done (now or before), 1 when one
// failed, 2 for a command line the batch refuses, 128 + the signal's number
// when stopped.
int runBatch(int argc, const char* const* argv, const Options& options);

}  // namespace kelbrin::tool
