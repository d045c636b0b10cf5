/**
 * @file
 * Pixel surfaces, animation records and pixel colours: layouts shared with the
 * host, its Display module and the game.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel-format attribute of a surface.
enum : int32_t {
    kAttrib1555 = 0,
    kAttrib4444 = 1,
    kAttrib8888 = 2,
    kAttribDXT1 = 3,
    kAttribDXT3 = 4,
    kAttribDXT5 = 5,
};

// The attribute table: one row per attribute value, what a surface's w and h
// count and how many bytes each unit takes in a row. Every reader, blitter,
// decoder and tool asks it whether an attribute is a block format.
struct AttribFormat {
    int32_t attrib;
    int32_t unitPixels; // a unit is unitPixels x unitPixels pixels: 1, or a 4x4 block
    int32_t unitBytes;  // bytes of one pixel, or of one block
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
constexpr int kAttribCount = static_cast<int>(sizeof kAttribFormats / sizeof kAttribFormats[0]);
static_assert(kAttribCount == kAttribDXT5 + 1, "one row per attribute value");

constexpr bool AttribRowsInOrder()
{
    for (int i = 0; i < kAttribCount; ++i)
        if (kAttribFormats[i].attrib != i)
            return false;
    return true;
}
static_assert(AttribRowsInOrder(), "row i describes attribute i");

// Null for a value outside the table.
constexpr const AttribFormat* FindAttribFormat(int attrib)
{
    return attrib >= 0 && attrib < kAttribCount ? &kAttribFormats[attrib] : nullptr;
}

// DXT1, DXT3 and DXT5: w and h count 4x4 blocks. (Read by index, not
// through FindAttribFormat's pointer, so that both stay constant
// expressions under the sanitizers too.)
constexpr bool IsBlockAttrib(int attrib)
{
    return attrib >= 0 && attrib < kAttribCount && kAttribFormats[attrib].block;
}

// 1555, 4444 and 8888: w and h count pixels.
constexpr bool IsDirectAttrib(int attrib)
{
    return attrib >= 0 && attrib < kAttribCount && !kAttribFormats[attrib].block;
}

// Bytes of one pixel or one block; 0 for a value outside the table.
constexpr int32_t AttribUnitBytes(int attrib)
{
    const AttribFormat* f = FindAttribFormat(attrib);
    return f ? f->unitBytes : 0;
}

// Pixels along one side of a unit: 4 for the block formats, else 1.
constexpr int32_t AttribUnitPixels(int attrib) { return IsBlockAttrib(attrib) ? 4 : 1; }

// One pixel surface: eight 32-bit head words, then h x pitch bytes of rows.
// For the block formats w and h count 4x4 blocks.
struct TImage {
    int32_t w;
    int32_t h;
    int32_t pitch;
    int32_t attrib;
    int32_t nUseCount;     // holders using the surface right now (kept by its users)
    uint32_t dwDisplay[2]; // owned by Display
    uint32_t dwState;      // owned by Display
};
static_assert(sizeof(TImage) == 32, "the surface head is eight 32-bit words");

// The pixel rows follow the head in the same block.
inline uint8_t* TImagePixels(TImage* s) { return reinterpret_cast<uint8_t*>(s + 1); }
inline const uint8_t* TImagePixels(const TImage* s) { return reinterpret_cast<const uint8_t*>(s + 1); }

// Animation record: the grid, then one surface pointer per tile, frame-major:
// the tile of frame f, row r, column c is entry (f x rows + r) x columns + c.
// The record is one block; the tile table continues past pTiles[0].
struct TImageAni {
    int32_t nTileWidth;
    int32_t nTileHeight;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nCols;
    int32_t nRows;
    int32_t nFrames;
    TImage* pTiles[1];
};
static_assert(sizeof(void*) != 4 || (offsetof(TImageAni, pTiles) == 28 && sizeof(TImageAni) == 32),
              "on the 32-bit target seven head words come before the tile pointers");

inline TImage** TImageAniTiles(TImageAni* rec)
{
    return reinterpret_cast<TImage**>(reinterpret_cast<char*>(rec) + offsetof(TImageAni, pTiles));
}
inline TImage* const* TImageAniTiles(const TImageAni* rec)
{
    return reinterpret_cast<TImage* const*>(reinterpret_cast<const char*>(rec) + offsetof(TImageAni, pTiles));
}

// The colour of pixel queries and draws: r, g, b, a in this order. Compared
// as the unsigned number r + 256 g + 65536 b + 16777216 a.
struct PixelColor {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};
static_assert(sizeof(PixelColor) == 4, "a colour is four bytes");
