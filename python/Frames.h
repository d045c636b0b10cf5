// Pictures out of the library's records as RGBA bytes (r, g, b, a per pixel,
// straight alpha, rows top down), through its pixel-format exports: what the
// Python module hands out as arrays and what its benchmark's C++ side does.
#pragma once

#include <cstdint>
#include <vector>

#include "LibHost.h"

namespace rm2py {

struct Rgba {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px; // w x h x 4
};

// The surface's pixels: 1555, 4444 and 8888 through ReduceHi*, a block
// format decoded by TImageFormatChangeInLib first. A null surface is 0 x 0.
Rgba SurfaceRgba(const resmod::LibExports& api, const TImage* s);

// Frame f of an animation record: its tiles placed on the record's width x
// height (a missing tile is clear).
Rgba AniFrameRgba(const resmod::LibExports& api, const TImageAni* rec, int f);

} // namespace rm2py
