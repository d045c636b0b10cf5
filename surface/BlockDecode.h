// Software decoding of DXT1, DXT3 and DXT5 blocks into the direct formats.
// Private to the surface code, its tests and its benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CpuFeatures.h"

namespace surface {

// Decodes blocksW x blocksH blocks, lying row by row blocksW to a row with
// srcPitch bytes from one block row to the next, into 4 blocksW x 4 blocksH
// pixels with dstPitch bytes from one pixel row to the next. Neither buffer
// needs any alignment. Block (i, j) becomes pixels 4i..4i+3, 4j..4j+3.
using BlockDecoder = void (*)(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW,
                              int blocksH);

// The decoder from a block attribute (DXT1, DXT3, DXT5) to a direct one
// (1555, 4444, 8888) in a code (platform/CpuFeatures.h); null for any other
// pair. Every code gives the portable code's bits. A code above
// platform::CpuCodeInUse() gives the highest code at or below that level
// (the portable one at least): SSSE3 byte shuffles, 256-bit AVX2 and
// 512-bit AVX-512 registers each have their own decoders.
BlockDecoder FindBlockDecoder(int blockAttrib, int directAttrib, platform::CpuCode code = platform::CpuCodeInUse());

// Exact integer quotients by multiply-and-shift over the ranges the decoders
// produce: sums of three 8-bit values for /3, five for /5, seven for /7.
constexpr uint32_t kDiv3Max = 3 * 255;
constexpr uint32_t kDiv5Max = 5 * 255;
constexpr uint32_t kDiv7Max = 7 * 255;
// Div5 and Div7 shift by 16 so that 16-bit lanes take the same multipliers
// as the high half of their products.
constexpr uint32_t kDiv5Mul = 0x3334;
constexpr uint32_t kDiv7Mul = 0x2493;
constexpr uint32_t Div5(uint32_t x) { return (x * kDiv5Mul) >> 16; }
constexpr uint32_t Div7(uint32_t x) { return (x * kDiv7Mul) >> 16; }

// x / 3 in each of three 21-bit lanes of a 64-bit word (bits 0, 21 and 42),
// for lane values up to kDiv3Max: 765 x 683 stays below 2^21, so no product
// reaches the next lane, and the mask drops what the shift brings down from
// the lane above.
constexpr uint64_t kLaneMask8 = 0xFFull | (0xFFull << 21) | (0xFFull << 42);
constexpr uint64_t Div3Lanes(uint64_t x) { return ((x * 683) >> 11) & kLaneMask8; }

} // namespace surface
