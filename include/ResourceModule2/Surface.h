// Pixel surfaces, animation records and pixel colours: layouts shared with the
// host, its Display module and the game.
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
