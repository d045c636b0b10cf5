// Pixel surfaces as the other folders of the library use them: the exported
// surface functions (raw surfaces, pixel formats, the naked surface stream)
// and the attribute table of the public surface header.
#pragma once

#include "Surface.h"
#include "SurfaceFunctions.h"
