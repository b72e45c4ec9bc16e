// tintcut: a colour quantiser that turns RGBA pixels into a palette of at most 256 colours and one
// index per pixel. It knows nothing of files or of any image format.
#pragma once

#include "basicapi.h"    // make_palette, Palette, index_image
#include "colorspace.h"  // Color, FloatColor, WorkingSpace, AlphaClass
#include "ditherer.h"    // NoDither, OrderedDither, Ditherer
#include "histogram.h"   // ColorHistogram, ColorTable
#include "remapper.h"    // Remapper
