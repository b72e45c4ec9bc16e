// pressling, the package's lossless PNG optimisation engine. This is its whole public surface: the
// options record with its presets and the two entry operations (plus the safe file replacement that
// the package's other writers share). Nothing here knows of R.
#pragma once

#include "error.h"
#include "file_io.h"
#include "options.h"
#include "result.h"
