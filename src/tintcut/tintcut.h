// tintcut: a colour quantiser that turns RGBA pixels into a palette of at most 256 colours and one
// index per pixel. It knows nothing of files or of any image format.
#pragma once

#include "basicapi.h"    // index_image
#include "colorspace.h"  // Color, FloatColor, WorkingSpace
#include "ditherer.h"    // NoDither, OrderedDither, Ditherer
