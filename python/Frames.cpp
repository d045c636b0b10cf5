/*
 * Turns the library's surfaces into RGBA byte buffers. Both public functions size a zeroed buffer,
 * so pixels that no surface covers stay transparent black, and pass it to PutAny. That sends
 * direct formats straight to Put, and block formats by way of a decoded temporary copy. Nothing is
 * kept between calls.
 */
#include "Frames.h"

#include <algorithm>
#include <cstring>

namespace rm2py {
namespace {

// Writes the direct-format surface s into out (pitch outW pixels) at x, y,
// clipped to outW x outH.
void Put(const resmod::LibExports& api, const TImage* s, uint8_t* out, int outW, int outH, int x, int y)
{
    // Clips at the right and bottom only, so x and y must not be negative. A 64-wide tile at x 192
    // of a 200-wide picture gives w = 8; one wholly outside gives a count below 1 and the loops
    // are skipped.
    const int w = std::min(s->w, outW - x), h = std::min(s->h, outH - y);
    const uint8_t* rows = TImagePixels(s);
    for (int j = 0; j < h; ++j) {
        const uint8_t* src = rows + size_t(j) * size_t(s->pitch);
        uint8_t* dst = out + (size_t(y + j) * size_t(outW) + size_t(x)) * 4;
        for (int i = 0; i < w; ++i, dst += 4) {
            uint8_t a, r, g, b;
            if (s->attrib == kAttrib8888) {
                uint32_t v;
                std::memcpy(&v, src + size_t(i) * 4, 4);
                api.ReduceHi8888(v, &a, &r, &g, &b);
            } else {
                uint16_t v;
                std::memcpy(&v, src + size_t(i) * 2, 2);
                if (s->attrib == kAttrib4444)
                    api.ReduceHi4444(v, &a, &r, &g, &b);
                else
                    api.ReduceHi1555(v, &a, &r, &g, &b);
            }
            dst[0] = r;
            dst[1] = g;
            dst[2] = b;
            dst[3] = a;
        }
    }
}

// Puts s, decoded first when it is of a block format.
void PutAny(const resmod::LibExports& api, const TImage* s, uint8_t* out, int outW, int outH, int x, int y)
{
    if (IsDirectAttrib(s->attrib)) {
        Put(api, s, out, outW, outH, x, y);
        return;
    }
    // When the copy or its decoding fails nothing is drawn, and that area stays transparent.
    TImage* copy = api.DuplicateImage(s);
    if (copy && api.TImageFormatChangeInLib(&copy, kAttrib8888))
        Put(api, copy, out, outW, outH, x, y);
    api.DestroyImage(&copy);
}

} // namespace

Rgba SurfaceRgba(const resmod::LibExports& api, const TImage* s)
{
    Rgba p;
    if (!s)
        return p;
    // The surface counts w and h in units: with a unit of 4, 16 x 8 becomes 64 x 32 pixels.
    const int unit = AttribUnitPixels(s->attrib);
    p.w = s->w * unit;
    p.h = s->h * unit;
    p.px.assign(size_t(p.w) * size_t(p.h) * 4, 0);
    PutAny(api, s, p.px.data(), p.w, p.h, 0, 0);
    return p;
}

Rgba AniFrameRgba(const resmod::LibExports& api, const TImageAni* rec, int f)
{
    Rgba p;
    p.w = rec->nWidth;
    p.h = rec->nHeight;
    p.px.assign(size_t(p.w) * size_t(p.h) * 4, 0);
    TImage* const* tiles = TImageAniTiles(rec);
    // Tiles lie frame by frame, then row by row: with 2 rows of 3 columns, frame 1, row 1, column
    // 2 is (1 * 2 + 1) * 3 + 2 = 11.
    for (int r = 0; r < rec->nRows; ++r)
        for (int c = 0; c < rec->nCols; ++c)
            if (const TImage* t = tiles[(size_t(f) * size_t(rec->nRows) + size_t(r)) * size_t(rec->nCols) + size_t(c)])
                PutAny(api, t, p.px.data(), p.w, p.h, c * rec->nTileWidth, r * rec->nTileHeight);
    return p;
}

} // namespace rm2py
