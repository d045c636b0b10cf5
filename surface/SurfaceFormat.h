// Overflow-checked size arithmetic of surfaces, beside the attribute table of
// the public surface header, and (through PixelPack.h) the packing of the
// direct formats. Private to the surface code, its tests and its benchmarks;
// code outside surface/ that writes direct pixels includes PixelPack.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Surface.h"
#include "surface/PixelPack.h"

namespace surface {

// a x b as a size, false when a factor is negative or the product does not
// fit.
constexpr bool CheckedSize(int64_t a, int64_t b, size_t* out)
{
    if (a < 0 || b < 0)
        return false;
    const uint64_t ua = static_cast<uint64_t>(a);
    const uint64_t ub = static_cast<uint64_t>(b);
    if (ua != 0 && ub > static_cast<uint64_t>(SIZE_MAX) / ua)
        return false;
    *out = static_cast<size_t>(ua * ub);
    return true;
}

// The h x pitch bytes of a surface's rows; false for a negative or
// overflowing size.
inline bool SurfaceRowBytes(const TImage* s, size_t* out) { return CheckedSize(s->pitch, s->h, out); }

} // namespace surface
