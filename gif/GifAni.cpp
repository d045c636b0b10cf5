// The decoded GIF: composing every image onto the logical screen (GifComposer),
// opening and releasing a GifFile, and a frame's colour bytes; and what the
// two roads of GifRoad.cpp share with it: an image's clip, draw and fill on a
// canvas, colour bytes onto a 4444 surface, and the choice of tile size.
#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/Gif.h"
#include "host/HostModules.h"
#include "platform/CpuFeatures.h"
#include "surface/ImageSurface.h"

// The i686 baseline has no SSE: there the keyed select has an SSE2 copy of
// its own, chosen at run time. Elsewhere the compiler vectorises the plain
// loop by itself.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__i386__) && !defined(__SSE2__)
#define RM2_GIF_SSE2_CLONE 1
#include <emmintrin.h>
#else
#define RM2_GIF_SSE2_CLONE 0
#endif

namespace {

constexpr size_t kPaletteBytes = 769;

uint8_t* NewPalette(const uint8_t* table, int entries)
{
    uint8_t* palette = static_cast<uint8_t*>(std::calloc(1, kPaletteBytes));
    if (!palette)
        return nullptr;
    palette[0] = 3;
    if (table)
        std::memcpy(palette + 1, table, size_t(entries > 256 ? 256 : entries) * 3);
    return palette;
}

// row[x] = src[x] unless src[x] is the key, for x < n. A select rather than
// a conditional store, so that it vectorises.
void KeyedRowPortable(uint8_t* row, const uint8_t* src, size_t n, uint8_t key)
{
    for (size_t x = 0; x < n; ++x)
        row[x] = src[x] == key ? row[x] : src[x];
}

#if RM2_GIF_SSE2_CLONE
__attribute__((target("sse2"))) void KeyedRowSse2(uint8_t* row, const uint8_t* src, size_t n, uint8_t key)
{
    const __m128i k = _mm_set1_epi8(char(key));
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i keep = _mm_cmpeq_epi8(s, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                         _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, s)));
    }
    for (; x < n; ++x)
        row[x] = src[x] == key ? row[x] : src[x];
}
#endif

using KeyedRow = void (*)(uint8_t* row, const uint8_t* src, size_t n, uint8_t key);

#if RM2_GIF_SSE2_CLONE
// The select of the level in use (SSE2 comes with the SSSE3 level).
KeyedRow FindKeyedRow()
{
    if (platform::HasCpuCode(platform::CpuCode::kSsse3))
        return &KeyedRowSse2;
    return &KeyedRowPortable;
}
#endif

} // namespace

bool ClipGifImage(const GifImageInfo& info, int screenW, int screenH, int* w, int* h)
{
    if (info.left >= screenW || info.top >= screenH)
        return false;
    *w = info.width < screenW - info.left ? info.width : screenW - info.left;
    *h = info.height < screenH - info.top ? info.height : screenH - info.top;
    return *w > 0 && *h > 0;
}

void DrawGifImage(uint8_t* dst, int screenW, int screenH, const GifImageInfo& info, const uint8_t* indices, bool keyed,
               uint8_t key)
{
    int w, h;
    if (!ClipGifImage(info, screenW, screenH, &w, &h))
        return;
    // An image as wide as the screen is one run of bytes (and a narrow, tall
    // screen would otherwise cost a call per pixel).
    size_t runs = size_t(h), run = size_t(w);
    if (w == screenW && info.width == screenW) {
        runs = 1;
        run = size_t(w) * size_t(h);
    }
    // Chosen once, at the first call; a direct call where there is no
    // choice.
#if RM2_GIF_SSE2_CLONE
    static const KeyedRow keyedRow = FindKeyedRow();
#else
    constexpr KeyedRow keyedRow = &KeyedRowPortable;
#endif
    for (size_t y = 0; y < runs; ++y) {
        const uint8_t* src = indices + y * info.width;
        uint8_t* row = dst + (info.top + y) * size_t(screenW) + info.left;
        if (!keyed) {
            std::memcpy(row, src, run);
            continue;
        }
        keyedRow(row, src, run, key);
    }
}

void FillGifRect(uint8_t* dst, int screenW, int screenH, const GifImageInfo& info, uint8_t value)
{
    int w, h;
    if (!ClipGifImage(info, screenW, screenH, &w, &h))
        return;
    for (int y = 0; y < h; ++y)
        std::memset(dst + size_t(info.top + y) * screenW + info.left, value, size_t(w));
}

namespace {

// Builds the decoded GIF while the walk hands over the images.
class GifComposer final : public IGifImageSink {
public:
    ~GifComposer()
    {
        std::free(m_canvas);
        ReleaseGif(m_gif);
    }

    GifFile* Take()
    {
        GifFile* gif = m_gif;
        m_gif = nullptr;
        return gif;
    }

    int OnScreen(const GifScreen& screen, size_t* imageBudget) override
    {
        m_frameBytes = size_t(screen.width) * screen.height;
        // The largest single block of a GIF load is the colour bytes of one
        // frame, three per screen pixel (GetGifFrameRGB): it must keep to the
        // budget too.
        if (m_frameBytes > (kGifSizeBudget - 1) / 3)
            return kGifBudget;
        const size_t frames = size_t(screen.imageCount);
        // Frames and canvas, a palette per frame and the global one.
        const size_t perFrame = m_frameBytes + kPaletteBytes + sizeof(GifFrame) + sizeof(GifFrame*);
        if (frames + 1 > kGifSizeBudget / (perFrame ? perFrame : 1))
            return kGifBudget;
        // The colour bytes and mask of one frame are taken while all frames
        // are held.
        const size_t committed = (frames + 1) * perFrame + 4 * m_frameBytes;
        if (committed >= kGifSizeBudget)
            return kGifBudget;
        *imageBudget = kGifSizeBudget - committed;

        m_gif = static_cast<GifFile*>(std::calloc(1, sizeof(GifFile)));
        if (!m_gif)
            return kGifMemory;
        m_gif->width = screen.width;
        m_gif->height = screen.height;
        m_gif->background = screen.background;
        m_gif->frames = static_cast<GifFrame**>(std::calloc(frames, sizeof(GifFrame*)));
        if (!m_gif->frames)
            return kGifMemory;
        if (screen.globalTable) {
            m_gif->globalPalette = NewPalette(screen.globalTable, screen.globalTableEntries);
            if (!m_gif->globalPalette)
                return kGifMemory;
        }
        m_canvas = static_cast<uint8_t*>(std::malloc(m_frameBytes ? m_frameBytes : 1));
        if (!m_canvas)
            return kGifMemory;
        std::memset(m_canvas, screen.background, m_frameBytes);
        m_capacity = screen.imageCount;
        return kGifOk;
    }

    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t) override
    {
        if (m_gif->frameCount >= m_capacity)
            return kGifBlock;
        GifFrame* frame = static_cast<GifFrame*>(std::calloc(1, sizeof(GifFrame)));
        if (!frame)
            return kGifMemory;
        m_gif->frames[m_gif->frameCount++] = frame;
        if (info.localTable) {
            frame->palette = NewPalette(info.localTable, info.localTableEntries);
            if (!frame->palette)
                return kGifMemory;
        } else {
            frame->palette = m_gif->globalPalette;
        }
        frame->pixels = static_cast<uint8_t*>(std::malloc(m_frameBytes ? m_frameBytes : 1));
        if (!frame->pixels)
            return kGifMemory;

        const int W = m_gif->width;
        const int H = m_gif->height;
        uint8_t* out = frame->pixels;
        if (info.hasControl) {
            const bool keyed = info.transparentFlag;
            const uint8_t key = info.transparentIndex;
            if (m_gif->frameCount == 1 && keyed)
                std::memset(m_canvas, key, m_frameBytes);
            switch (info.disposal) {
            case 0:
            case 1:
                DrawGifImage(m_canvas, W, H, info, indices, keyed, key);
                std::memcpy(out, m_canvas, m_frameBytes);
                break;
            case 2:
                DrawGifImage(m_canvas, W, H, info, indices, keyed, key);
                std::memcpy(out, m_canvas, m_frameBytes);
                FillGifRect(m_canvas, W, H, info, m_gif->background);
                break;
            case 3:
                std::memcpy(out, m_canvas, m_frameBytes);
                DrawGifImage(out, W, H, info, indices, keyed, key);
                break;
            default:
                std::memcpy(out, m_canvas, m_frameBytes);
                break;
            }
        } else {
            // Outside the image's rectangle the frame shows the canvas.
            std::memcpy(out, m_canvas, m_frameBytes);
            DrawGifImage(out, W, H, info, indices, false, 0);
        }
        frame->left = 0;
        frame->top = 0;
        frame->width = m_gif->width;
        frame->height = m_gif->height;
        frame->transparent = true;
        frame->transparentIndex = info.hasControl ? info.transparentIndex : 0;
        return kGifOk;
    }

private:
    GifFile* m_gif = nullptr;
    uint8_t* m_canvas = nullptr;
    size_t m_frameBytes = 0;
    int m_capacity = 0;
};

// The whole file in memory, read through its stream.
uint8_t* ReadWhole(IVFileStream* file, size_t* size)
{
    const int total = file->GetSize();
    const int at = file->Tell();
    if (total < 0 || at < 0 || at > total)
        return nullptr;
    const size_t n = size_t(total - at);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!data)
        return nullptr;
    if (n && !file->Read(data, int(n))) {
        std::free(data);
        return nullptr;
    }
    *size = n;
    return data;
}

} // namespace

GifFile* OpenGifMemory(const uint8_t* data, size_t size, int* status)
{
    GifComposer composer;
    int result = WalkGif(data, size, &composer);
    if (status)
        *status = result;
    return result == kGifOk ? composer.Take() : nullptr;
}

GifFile* OpenGifStream(IVFileStream* file, int* status)
{
    size_t size = 0;
    uint8_t* data = file ? ReadWhole(file, &size) : nullptr;
    if (!data) {
        if (status)
            *status = kGifOpen;
        return nullptr;
    }
    GifFile* gif = OpenGifMemory(data, size, status);
    std::free(data);
    return gif;
}

GifFile* OpenGif(const char* path)
{
    IVFileStream* file = OpenVFile(path, "rb");
    if (!file)
        return nullptr;
    GifFile* gif = OpenGifStream(file);
    file->Close();
    return gif;
}

void ReleaseGif(GifFile* gif)
{
    if (!gif)
        return;
    if (gif->frames) {
        for (int i = 0; i < gif->frameCount; ++i) {
            GifFrame* frame = gif->frames[i];
            if (!frame)
                continue;
            if (frame->palette != gif->globalPalette)
                std::free(frame->palette);
            std::free(frame->pixels);
            std::free(frame);
        }
        std::free(gif->frames);
    }
    std::free(gif->globalPalette);
    std::free(gif);
}

int GetGifFrameRGB(const GifFile* gif, int index, int* width, int* height, unsigned char** rgb, unsigned char** mask)
{
    if (!gif || index < 0 || index >= gif->frameCount || !gif->frames)
        return -1;
    const GifFrame* frame = gif->frames[index];
    if (!frame || !frame->palette || !frame->pixels)
        return -1;
    const size_t n = size_t(frame->width) * frame->height;
    // One spare byte: each pixel is written as four bytes, the fourth
    // overwritten by the next pixel.
    unsigned char* colours = static_cast<unsigned char*>(std::malloc(n * 3 + 1));
    unsigned char* alpha = static_cast<unsigned char*>(std::malloc(n ? n : 1));
    if (!colours || !alpha) {
        std::free(colours);
        std::free(alpha);
        return -1;
    }
    // One table per frame: the colour bytes and the mask of each index.
    const uint8_t* entries = frame->palette + 1;
    uint8_t colour[256][4];
    uint8_t keyMask[256];
    for (int k = 0; k < 256; ++k) {
        std::memcpy(colour[k], entries + 3 * k, 3);
        colour[k][3] = 0;
        keyMask[k] = k == frame->transparentIndex ? 0 : 255;
    }
    const uint8_t* px = frame->pixels;
    unsigned char* out = colours;
    for (size_t i = 0; i < n; ++i, out += 3) {
        std::memcpy(out, colour[px[i]], 4);
        alpha[i] = keyMask[px[i]];
    }
    *width = frame->width;
    *height = frame->height;
    *rgb = colours;
    *mask = alpha;
    return 0;
}

void ComposeRGBToSurface(TImage* s, int frameWidth, int frameHeight, const unsigned char* rgb, int x0, int y0,
                         const unsigned char* mask)
{
    if (!s || !rgb || x0 < 0 || y0 < 0)
        return;
    int w = frameWidth - x0;
    int h = frameHeight - y0;
    if (w > s->w)
        w = s->w;
    if (h > s->h)
        h = s->h;
    // A surface whose rows cannot hold w 16-bit pixels is not written.
    if (w <= 0 || h <= 0 || s->pitch < 2 * w)
        return;
    uint8_t* rows = TImagePixels(s);
    for (int y = 0; y < h; ++y) {
        const size_t at = size_t(y0 + y) * size_t(frameWidth) + size_t(x0);
        const unsigned char* c = rgb + at * 3;
        const unsigned char* m = mask ? mask + at : nullptr;
        uint8_t* dst = rows + size_t(y) * size_t(s->pitch);
        for (int x = 0; x < w; ++x, c += 3) {
            const uint16_t v = ComposeHi4444(m ? m[x] : 255, c[0], c[1], c[2]);
            dst[2 * x] = uint8_t(v);
            dst[2 * x + 1] = uint8_t(v >> 8);
        }
    }
}

int ChooseTileSize(int width, int height)
{
    static const int kSizes[] = {32, 64, 128, 256, 512};
    int best = kSizes[0];
    long long bestWaste = -1;
    for (int s : kSizes) {
        const long long cols = (static_cast<long long>(width) + s - 1) / s;
        const long long rows = (static_cast<long long>(height) + s - 1) / s;
        const long long waste = cols * rows * s * s - static_cast<long long>(width) * height;
        if (bestWaste < 0 || waste <= bestWaste) {
            best = s;
            bestWaste = waste;
        }
    }
    return best;
}
