// Pixel access on the kept record of a path image, stamping one path image
// into another, and the two gray conversions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel.h"
#include "pathimage/Image.h"
#include "surface/ImageSurface.h"

namespace {

// Raw pixel addresses: 4 bytes a pixel in 8888 and 2 in every other format,
// block formats included. Not the unit size of the attribute table.
int BytesPerPixel(int attrib) { return attrib == kAttrib8888 ? 4 : 2; }

uint32_t ReadPixel(const TImage* s, int x, int y)
{
    const uint8_t* p = TImagePixels(s) + int64_t(y) * s->pitch + int64_t(x) * BytesPerPixel(s->attrib);
    if (s->attrib == kAttrib8888) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void WritePixel(TImage* s, int x, int y, uint32_t value)
{
    uint8_t* p = TImagePixels(s) + int64_t(y) * s->pitch + int64_t(x) * BytesPerPixel(s->attrib);
    if (s->attrib == kAttrib8888) {
        std::memcpy(p, &value, 4);
        return;
    }
    uint16_t v = uint16_t(value);
    std::memcpy(p, &v, 2);
}

uint32_t ColorNumber(PixelColor c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// The 8-bit channels and the alpha nibble the gray conversions start from.
struct GrayInput {
    int r, g, b, alphaNibble;
};

GrayInput ReadGrayInput(int attrib, uint32_t v)
{
    switch (attrib) {
    case kAttrib1555:
        // 0x1212 is the colour key of 1555 pictures: it becomes transparent
        // whatever its own alpha bit says.
        return GrayInput{int((v >> 10) & 31) << 3, int((v >> 5) & 31) << 3, int(v & 31) << 3,
                         (v & 0x7FFF) == 0x1212 ? 0 : 15};
    case kAttrib4444:
        return GrayInput{int((v >> 8) & 15) << 4, int((v >> 4) & 15) << 4, int(v & 15) << 4, int((v >> 12) & 15)};
    default:
        return GrayInput{int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255), int(v >> 28)};
    }
}

int GrayOf(const GrayInput& in) { return (9798 * in.r + 19235 * in.g + 3735 * in.b) >> 15; }

// Runs fn over the w x h pixels of src taken as consecutive values, writing
// consecutive 4444 values into dst. Nothing happens for a source format the
// conversions do not know or when either surface is too small for w x h
// pixels.
template <class Fn>
void GrayPass(const TImage* src, TImage* dst, Fn fn)
{
    if (!src || !dst || src->w < 0 || src->h < 0 || src->pitch < 0 || dst->pitch < 0 || dst->h < 0)
        return;
    if (!IsDirectAttrib(src->attrib))
        return;
    const int bpp = AttribUnitBytes(src->attrib);
    const int64_t count = int64_t(src->w) * src->h;
    if (count * bpp > int64_t(src->pitch) * src->h || count * 2 > int64_t(dst->pitch) * dst->h)
        return;
    const uint8_t* in = TImagePixels(src);
    uint8_t* out = TImagePixels(dst);
    for (int64_t i = 0; i < count; ++i) {
        uint32_t v;
        if (bpp == 4) {
            std::memcpy(&v, in + i * 4, 4);
        } else {
            uint16_t h;
            std::memcpy(&h, in + i * 2, 2);
            v = h;
        }
        uint16_t g = fn(ReadGrayInput(src->attrib, v));
        std::memcpy(out + i * 2, &g, 2);
    }
}

} // namespace

TImage* CImage::PixelSurface(int x, int y, int frame)
{
    if (!m_pAni || frame < 0 || frame >= GetNumFrame())
        return nullptr;
    if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight())
        return nullptr;
    if (m_pAni->nCols <= 0 || m_pAni->nRows <= 0 || m_pAni->nFrames <= 0)
        return nullptr;
    TImage* s = TImageAniTiles(m_pAni)[0];
    if (!s || x >= s->w || y >= s->h)
        return nullptr;
    // A surface whose pitch cannot hold its width is read only where it can.
    if (int64_t(x + 1) * BytesPerPixel(s->attrib) > s->pitch)
        return nullptr;
    return s;
}

PixelColor CImage::GetPixelColor(int x, int y, int frame)
{
    const TImage* s = PixelSurface(x, y, frame);
    if (!s)
        return PixelColor{0, 0, 0, 0};
    uint32_t v = ReadPixel(s, x, y);
    switch (s->attrib) {
    case kAttrib1555:
        return PixelColor{uint8_t(((v >> 10) & 31) * 255 / 31), uint8_t(((v >> 5) & 31) * 255 / 31),
                          uint8_t((v & 31) * 255 / 31), uint8_t(v & 0x8000 ? 255 : 0)};
    case kAttrib4444:
        return PixelColor{uint8_t(((v >> 8) & 15) * 17), uint8_t(((v >> 4) & 15) * 17), uint8_t((v & 15) * 17),
                          uint8_t((v >> 12) * 17)};
    case kAttrib8888:
        return PixelColor{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
    default:
        ReportAssertion("0", "CImage", 945);
        return PixelColor{0, 0, 0, 0};
    }
}

uint32_t CImage::GetRawPixel(int x, int y, int frame)
{
    const TImage* s = PixelSurface(x, y, frame);
    return s ? ReadPixel(s, x, y) : 0;
}

void CImage::SetRawPixel(int x, int y, int frame, uint32_t value)
{
    if (TImage* s = PixelSurface(x, y, frame))
        WritePixel(s, x, y, value);
}

void CImage::MakeGray(const TImage* src, TImage* dst)
{
    GrayPass(src, dst, [](const GrayInput& in) {
        int n = GrayOf(in) >> 4;
        return uint16_t(in.alphaNibble << 12 | n << 8 | n << 4 | n);
    });
}

void CImage::BlendToGray(const TImage* src, TImage* dst, int percent)
{
    const int64_t p = std::min(percent, 100);
    GrayPass(src, dst, [p](const GrayInput& in) {
        const int64_t gray = GrayOf(in);
        auto toward = [&](int64_t k) { return int(((k - (k - gray) * p / 100) >> 4) & 15); };
        return uint16_t(in.alphaNibble << 12 | toward(in.r) << 8 | toward(in.g) << 4 | toward(in.b));
    });
}

void CImage::StampImage(int x, int y, IImage* src, int mode, int border, float scaleX, float scaleY, float alpha)
{
    if (m_bReloadable)
        EnsureLoaded();
    if (!src || !m_pAni || !(scaleX > 0.0f) || !(scaleY > 0.0f) || !(alpha >= 0.0f))
        return;
    const TImageAni* S = src->GetAnimation();
    const TImageAni* T = m_pAni;
    if (!S)
        return;
    if (int64_t(x) < -int64_t(src->GetWidth()) || x >= T->nWidth || int64_t(y) < -int64_t(src->GetHeight()) ||
        y >= T->nHeight)
        return;
    // The border is taken as written: a negative one adds rows and columns
    // outside the source, which read as the zero colour.
    const int64_t edge = border;
    const double srcRowsEnd = double(int64_t(S->nHeight) - edge);
    const double srcColsEnd = double(int64_t(S->nWidth) - edge);
    // Counters below 0 read the zero colour, and deciding a pixel for the
    // zero colour twice changes nothing the first decision did not, so of the
    // blocks before the destination's first row (column) only the last two
    // can reach a pixel no later block of theirs covers: the loops start
    // there rather than at a border far below.
    const int64_t r0 = y < 0 ? -int64_t(y) : std::max(edge, std::min(-int64_t(y), int64_t(-1)));
    const int64_t c0 = x < 0 ? -int64_t(x) : std::max(edge, std::min(-int64_t(x), int64_t(-1)));

    // Destination pixels outside [0, limit) are read as the zero colour and
    // never written, so the blocks are cut to the inside.
    const TImage* first = T->nCols > 0 && T->nRows > 0 && T->nFrames > 0 ? TImageAniTiles(T)[0] : nullptr;
    const int64_t limX = first ? std::min(GetWidth(), first->w) : 0;
    const int64_t limY = first ? std::min(GetHeight(), first->h) : 0;
    const int destAttrib = first ? first->attrib : -1;

    for (int64_t r = r0; float(r) / scaleY < srcRowsEnd && y + r < T->nHeight; ++r) {
        const float qy = float(r) / scaleY;
        const int sy = int(std::floor(qy));
        for (int64_t c = c0; float(c) / scaleX < srcColsEnd && x + c < T->nWidth; ++c) {
            const float qx = float(c) / scaleX;
            const int sx = int(std::floor(qx));
            const PixelColor sc = src->GetPixelColor(sx, sy, 0);
            const uint32_t raw = src->GetRawPixel(sx, sy, 0);
            if (mode < 0 || mode > 4)
                continue; // read, but no mode of that number ever writes

            uint32_t value = raw;
            if (alpha != 1.0f) {
                // The source colour with its alpha scaled, in the
                // destination's own format.
                uint8_t a = uint8_t(std::min(255.0f, std::floor(float(sc.a) * alpha)));
                switch (destAttrib) {
                case kAttrib1555:
                    value = ComposeHi1555(a, sc.r, sc.g, sc.b);
                    break;
                case kAttrib4444:
                    value = ComposeHi4444(a, sc.r, sc.g, sc.b);
                    break;
                case kAttrib8888:
                    value = ComposeHi8888(a, sc.r, sc.g, sc.b);
                    break;
                default:
                    value = ColorNumber(PixelColor{sc.r, sc.g, sc.b, a});
                    break;
                }
            }

            // r2 < r + scaleY in integer steps is r2 < ceil(r + scaleY); the
            // sum is taken in single precision, as the loop bound always was.
            const float rEnd = float(r) + scaleY;
            const float cEnd = float(c) + scaleX;
            const int64_t r2End = int64_t(std::min(std::ceil(double(rEnd)), double(limY - y)));
            const int64_t c2End = int64_t(std::min(std::ceil(double(cEnd)), double(limX - x)));
            for (int64_t r2 = std::max(r, -int64_t(y)); r2 < r2End; ++r2) {
                for (int64_t c2 = std::max(c, -int64_t(x)); c2 < c2End; ++c2) {
                    const int dx = int(x + c2), dy = int(y + r2);
                    const PixelColor dc = GetPixelColor(dx, dy, 0);
                    bool write = false;
                    switch (mode) {
                    case 0:
                        write = ColorNumber(sc) < ColorNumber(dc);
                        break;
                    case 1:
                        write = ColorNumber(sc) > ColorNumber(dc);
                        break;
                    case 2:
                        write = float(sc.a) * alpha < float(dc.a);
                        break;
                    case 3:
                        write = float(sc.a) * alpha > float(dc.a);
                        break;
                    default:
                        write = true;
                        break;
                    }
                    if (write)
                        SetRawPixel(dx, dy, 0, value);
                }
            }
        }
    }
}
