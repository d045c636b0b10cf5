// The packing of the direct formats as alpha and colour parts, for every
// part of the library that writes pixels of a direct format (the surface
// code, the GIF road).
#pragma once

#include <cstdint>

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

} // namespace surface
