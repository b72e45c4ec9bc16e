// pressling, the package's lossless PNG optimisation engine. This is its whole public surface: the
// options record with its presets and the two entry operations. Nothing here knows of R.
#pragma once

#include "file_io.h"
#include "options.h"
#include "result.h"
