// Pixel packing of the direct formats and the change of a block-format
// surface into a direct one.
#include <climits>

#include "HostModules.h"
#include "surface/BlockDecode.h"
#include "surface/ImageSurface.h"
#include "surface/SurfaceFormat.h"

using namespace surface;

RM2_API uint16_t RM2_CALL ComposeHi1555(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint16_t>(Pack1555Alpha(a) | Pack1555Rgb(r, g, b));
}

RM2_API uint16_t RM2_CALL ComposeHi4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint16_t>(Pack4444Alpha(a) | Pack4444Rgb(r, g, b));
}

RM2_API uint32_t RM2_CALL ComposeHi8888(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return Pack8888Alpha(a) | Pack8888Rgb(r, g, b);
}

RM2_API void RM2_CALL ReduceHi1555(uint16_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *a = getAlpha1555(v);
    *r = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
    *g = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
    *b = static_cast<uint8_t>((v & 0x1F) << 3);
}

RM2_API void RM2_CALL ReduceHi4444(uint16_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *a = getAlpha4444(v);
    *r = static_cast<uint8_t>(((v >> 8) & 0xF) << 4);
    *g = static_cast<uint8_t>(((v >> 4) & 0xF) << 4);
    *b = static_cast<uint8_t>((v & 0xF) << 4);
}

RM2_API void RM2_CALL ReduceHi8888(uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *a = static_cast<uint8_t>(v >> 24);
    *r = static_cast<uint8_t>(v >> 16);
    *g = static_cast<uint8_t>(v >> 8);
    *b = static_cast<uint8_t>(v);
}

RM2_API uint8_t RM2_CALL getAlpha1555(uint16_t v) { return (v & 0x8000) ? 255 : 0; }

RM2_API uint8_t RM2_CALL getAlpha4444(uint16_t v) { return static_cast<uint8_t>(((v >> 12) & 0xF) << 4); }

namespace {

// A display that takes block formats draws them as they are; it only wants
// the size words in pixels.
bool DisplayTakesBlocks()
{
    Display* display = GetLibDisplay();
    if (!display)
        return false;
    const int native = display->GetNativeFormat();
    return native == kAttribDXT1 || native == kAttribDXT5;
}

} // namespace

RM2_API bool RM2_CALL TImageFormatChangeInLib(TImage** pp, int attrib)
{
    TImage* s = pp ? *pp : nullptr;
    if (!s || s->w < 0 || s->h < 0)
        return false;
    if (s->attrib == attrib)
        return true;

    const bool block = IsBlockAttrib(s->attrib);
    // Blocks are 4 x 4 pixels; a size word that would not hold the pixel
    // count is refused rather than wrapped.
    if (block && (s->w > INT_MAX / 4 || s->h > INT_MAX / 4))
        return false;
    if (DisplayTakesBlocks()) {
        if (block) {
            s->w *= 4;
            s->h *= 4;
        }
        s->dwState = 0;
        return true;
    }
    if (!block)
        return true;
    if (!IsDirectAttrib(attrib))
        return false;

    const AttribFormat& from = kAttribFormats[s->attrib];
    const AttribFormat& to = kAttribFormats[attrib];
    const int W = 4 * s->w;
    const int H = 4 * s->h;
    size_t srcRow = 0, pixelBytes = 0;
    // The block rows must hold w blocks, and the decoded picture must have a
    // size: a surface with a short pitch or of an unrepresentable size fails.
    if (!CheckedSize(s->w, from.unitBytes, &srcRow) || s->pitch < 0 || static_cast<size_t>(s->pitch) < srcRow)
        return false;
    if (!CheckedSize(static_cast<int64_t>(W) * H, 4, &pixelBytes) || static_cast<int64_t>(W) * to.unitBytes > INT_MAX)
        return false;

    TImage* n = CreateImage(W, H, attrib);
    if (!n)
        return false;
    const int pitch = W * to.unitBytes;
    if (n->pitch < pitch || n->h < H) {
        // The rows Display gave are too short for the picture.
        DestroyImage(&n);
        return false;
    }
    *n = TImage{};
    n->w = W;
    n->h = H;
    n->pitch = pitch;
    n->attrib = attrib;

    FindBlockDecoder(s->attrib, attrib)(TImagePixels(n), pitch, TImagePixels(s), s->pitch, s->w, s->h);

    DestroyImage(pp);
    *pp = n;
    return true;
}
