// Raw surface operations. Every surface is allocated and freed by the host's
// Display; these functions only read and write heads and rows.
#include <algorithm>
#include <cstring>

#include "HostModules.h"
#include "kernel.h"
#include "surface/ImageSurface.h"
#include "surface/SurfaceFormat.h"

using namespace surface;

RM2_API TImage* RM2_CALL CreateImage(int w, int h, int attrib)
{
    Display* display = GetLibDisplay();
    if (!display) {
        // A loader of a library that is ending asks for nothing new.
        if (!HostRefused(HostUse::Take))
            ReportAssertion("false", "IDImage", 194);
        return nullptr;
    }
    return display->CreateSurface(w, h, attrib);
}

RM2_API void RM2_CALL DestroyImage(TImage** pp)
{
    Display* display = GetLibDisplayToRelease();
    if (!display) {
        // An abandoned loader leaves its surfaces to the host.
        if (!HostRefused(HostUse::GiveBack))
            ReportAssertion("false", "IDImage", 204);
        return;
    }
    if (pp && *pp)
        display->DestroySurface(pp);
}

RM2_API TImage* RM2_CALL DuplicateImage(const TImage* src)
{
    if (!src) {
        ReportAssertion("false", "IDImage", 213);
        return nullptr;
    }
    size_t srcBytes = 0;
    if (src->w < 0 || !SurfaceRowBytes(src, &srcBytes))
        return nullptr;
    TImage* n = CreateImage(src->w, src->h, src->attrib);
    if (!n)
        return nullptr;
    size_t newBytes = 0;
    if (!SurfaceRowBytes(n, &newBytes))
        return n;
    if (n->pitch == src->pitch && n->h == src->h) {
        std::memcpy(TImagePixels(n), TImagePixels(src), newBytes);
    } else {
        // Pitches that differ: copy row by row what both rows hold.
        const int rows = std::min(n->h, src->h);
        const size_t bytes = static_cast<size_t>(std::min(n->pitch, src->pitch));
        for (int i = 0; i < rows; ++i)
            std::memcpy(TImagePixels(n) + static_cast<size_t>(i) * n->pitch,
                        TImagePixels(src) + static_cast<size_t>(i) * src->pitch, bytes);
    }
    return n;
}

RM2_API void RM2_CALL ClearImage(TImage* s)
{
    size_t bytes = 0;
    if (!s || s->w < 0 || !SurfaceRowBytes(s, &bytes))
        return;
    std::memset(TImagePixels(s), 0, bytes);
}

RM2_API void RM2_CALL BltImage(TImage* dst, int x, int y, const TImage* src)
{
    if (!dst || !src || dst->attrib != src->attrib)
        return;
    if (dst->w <= 0 || dst->h <= 0 || src->w <= 0 || src->h <= 0 || dst->pitch <= 0 || src->pitch <= 0)
        return;
    // 64-bit locals: -x and x + w cannot overflow.
    const int64_t bpp = dst->pitch / dst->w;
    const int64_t sx = std::max<int64_t>(0, -static_cast<int64_t>(x));
    const int64_t sy = std::max<int64_t>(0, -static_cast<int64_t>(y));
    const int64_t dx = std::max<int64_t>(0, x);
    const int64_t dy = std::max<int64_t>(0, y);
    int64_t cw = std::min<int64_t>(src->w - sx, dst->w - dx);
    const int64_t ch = std::min<int64_t>(src->h - sy, dst->h - dy);
    if (bpp <= 0)
        return;
    // The source's bytes per pixel are taken from the destination; a source
    // whose rows are shorter than that implies is copied only as far as its
    // rows reach.
    cw = std::min<int64_t>(cw, src->pitch / bpp - sx);
    if (cw <= 0 || ch <= 0)
        return;
    const size_t rowBytes = static_cast<size_t>(cw * bpp);
    for (int64_t i = 0; i < ch; ++i)
        std::memcpy(TImagePixels(dst) + (dy + i) * dst->pitch + dx * bpp,
                    TImagePixels(src) + (sy + i) * src->pitch + sx * bpp, rowBytes);
}
