// The attribute table of pixel surfaces, the packing of the direct formats
// and overflow-checked size arithmetic. Private to the surface code, its
// tests and its benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "Surface.h"

namespace surface {

// One row per attribute value: what w and h count, and how many bytes each
// unit takes in a row.
struct AttribFormat {
    int32_t attrib;
    int32_t unitPixels; // a unit is unitPixels x unitPixels pixels
    int32_t unitBytes;
    bool block;
};

inline constexpr AttribFormat kAttribFormats[] = {
    {kAttrib1555, 1, 2, false},
    {kAttrib4444, 1, 2, false},
    {kAttrib8888, 1, 4, false},
    {kAttribDXT1, 4, 8, true},
    {kAttribDXT3, 4, 16, true},
    {kAttribDXT5, 4, 16, true},
};
static_assert(std::size(kAttribFormats) == kAttribDXT5 + 1, "one row per attribute value");

constexpr bool AttribRowsInOrder()
{
    for (size_t i = 0; i < std::size(kAttribFormats); ++i)
        if (kAttribFormats[i].attrib != static_cast<int32_t>(i))
            return false;
    return true;
}
static_assert(AttribRowsInOrder(), "row i describes attribute i");

// Null for a value outside the table.
constexpr const AttribFormat* FindAttribFormat(int attrib)
{
    return attrib >= 0 && attrib < static_cast<int>(std::size(kAttribFormats)) ? &kAttribFormats[attrib] : nullptr;
}

constexpr bool IsBlockAttrib(int attrib)
{
    const AttribFormat* f = FindAttribFormat(attrib);
    return f && f->block;
}

constexpr bool IsDirectAttrib(int attrib)
{
    const AttribFormat* f = FindAttribFormat(attrib);
    return f && !f->block;
}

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
