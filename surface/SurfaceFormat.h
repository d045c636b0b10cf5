// The packing of the direct formats and overflow-checked size arithmetic,
// beside the attribute table of the public surface header. Private to the
// surface code, its tests and its benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Surface.h"

namespace surface {

// Packing of the direct formats as alpha and colour parts: the block decoders
// pack a block's alphas apart from its colours and OR them per pixel. The
// exported ComposeHi functions are the two parts ORed together.
constexpr uint32_t Pack8888Alpha(uint32_t a) { return (a & 0xFF) << 24; }
constexpr uint32_t Pack8888Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
constexpr uint32_t Pack4444Alpha(uint32_t a) { return ((a & 0xFF) >> 4) << 12; }
constexpr uint32_t Pack4444Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (((r & 0xFF) >> 4) << 8) | (((g & 0xFF) >> 4) << 4) | ((b & 0xFF) >> 4);
}
// Only the top bit of alpha survives, so a and (a & 0x80) pack alike.
constexpr uint32_t Pack1555Alpha(uint32_t a) { return ((a & 0xFF) >> 7) << 15; }
constexpr uint32_t Pack1555Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (((r & 0xFF) >> 3) << 10) | (((g & 0xFF) >> 3) << 5) | ((b & 0xFF) >> 3);
}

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
