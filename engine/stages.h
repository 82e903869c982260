#pragma once

// The engine's stages one at a time and the file actions behind the result
// actions: what run_cleaner and the result actions call, and what the tests,
// the benchmarks and the fuzz targets call to exercise one part alone. Not
// for the programs, which see photo_tool_v16.h only. One header a subsystem:

#include "actions/file_actions.h"  // mover, action log, recycle bin
#include "common.h"                // records' helpers, texts, diagnostic lines
#include "reading/reading.h"       // the reading stage
#include "scan/scan.h"             // kinds of file, buckets, matcher
#include "status.h"                // Status and Outcome
