// The tile grid of an animation record: how many entries it has, which of
// them frame 0 holds, and which tiles a pixel rectangle of frame 0 names.
// The region read of a streamed ".gsa" file (LoadImageAniEx) and the display
// handles of a path image (CImage::CreateRegionHandles) walk the same tiles
// through it: a streamed image closes its file only when the two agree that
// every tile of frame 0 is there.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Surface.h"

namespace tilegrid {

// a / b truncating toward zero, b > 0: one 32-bit division where both fit
// in 32 bits (a 64-bit one is a library call on a 32-bit processor).
constexpr int64_t Quotient(int64_t a, int64_t b)
{
    return a >= 0 && a <= int64_t(UINT32_MAX) && b > 0 && b <= int64_t(UINT32_MAX) ? int64_t(uint32_t(a) / uint32_t(b))
                                                                                 : a / b;
}

// Division rounding down and up; b > 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? Quotient(a, b) : -Quotient(-a + b - 1, b); }
constexpr int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Columns or rows of a grid of that size in pixels: (size + tile - 1) / tile,
// truncating toward zero as records have always been made; tile > 0.
constexpr int64_t TilesAcross(int64_t size, int64_t tile) { return Quotient(size + tile - 1, tile); }

// Entries of a grid of that many columns, rows and frames; 0 when any of
// them is 0 or less.
constexpr int64_t TileCount(int64_t cols, int64_t rows, int64_t frames)
{
    return cols <= 0 || rows <= 0 || frames <= 0 ? 0 : cols * rows * frames;
}

// Entries of a record's tile table.
inline int64_t TileCount(const TImageAni* rec) { return TileCount(rec->nCols, rec->nRows, rec->nFrames); }

// The entries of frame 0: 0 to columns x rows - 1. A record of no frames
// has none, whatever its grid says.
inline int64_t Frame0Tiles(int64_t cols, int64_t rows, int64_t frames)
{
    return TileCount(cols, rows, frames > 0 ? 1 : 0);
}
inline int64_t Frame0Tiles(const TImageAni* rec) { return Frame0Tiles(rec->nCols, rec->nRows, rec->nFrames); }

// The columns c0 to c1 and rows r0 to r1, both inclusive, that a pixel
// rectangle names: x / tile width to (x + w) / tile width, integer division
// truncating toward zero. The right and bottom edges count, so a rectangle
// that ends on a tile border also names the tile beyond it.
struct TileRange {
    int64_t c0, r0, c1, r1;
};

constexpr TileRange TileRangeOf(int64_t tileW, int64_t tileH, int x, int y, int w, int h)
{
    return {x / tileW, y / tileH, (int64_t(x) + w) / tileW, (int64_t(y) + h) / tileH};
}

// Calls visit(t) for the entries t = r x columns + c of frame 0 that the
// range names, for each column c from c0 to c1 and, within it, each row r
// from r0 to r1, each entry once, at its first place in that order; pairs
// whose entry lies outside frame 0 name nothing. A column past the last one
// names the first tile of the next row, as the entry says. The walk stops
// when visit returns false.
//
// Column c reaches the grid's column c mod columns, in rows r + c div
// columns: the next time that grid column comes round, its window of rows
// has moved down by one, so only its new last row can be new. The columns
// are cut before the loop to those where an entry can come first, at most
// frame 0's entries of them, however far the rectangle reaches.
template <class Visit>
void VisitTiles(int64_t cols, int64_t frame0, const TileRange& range, Visit visit)
{
    if (cols <= 0 || frame0 <= 0 || range.c0 > range.c1 || range.r0 > range.r1)
        return;
    const int64_t rows = frame0 / cols;
    const int64_t r0 = range.r0, r1 = range.r1;
    // Columns before -r1 x columns reach only rows above the first; after
    // every grid column has come round once, a column whose new last row is
    // past the last row adds nothing.
    const int64_t first = std::max(range.c0, -r1 * cols);
    const int64_t last = std::min(range.c1, std::max(first + cols - 1, (rows - r1) * cols - 1));
    for (int64_t c = first; c <= last; ++c) {
        const int64_t shift = FloorDiv(c, cols);
        const int64_t column = c - shift * cols;
        const int64_t top = c - first < cols ? r0 + shift : r1 + shift;
        const int64_t bottom = std::min(r1 + shift, rows - 1);
        for (int64_t row = std::max<int64_t>(top, 0); row <= bottom; ++row)
            if (!visit(row * cols + column))
                return;
    }
}

} // namespace tilegrid
