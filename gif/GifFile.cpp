// The decoded GIF: every image composed onto the logical screen
// (GifComposer), opening and releasing a GifFile, a frame's colour bytes,
// and colour bytes onto a 4444 surface.
#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/Compose.h"
#include "gif/Gif.h"
#include "host/HostModules.h"
#include "surface/ImageSurface.h"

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

// Builds the decoded GIF while the walk hands over the images.
class GifComposer final : public IGifImageSink {
public:
    ~GifComposer() { ReleaseGif(m_gif); }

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
        // Frames and canvas, a palette per frame and the global one. The
        // canvas's saved copy is held while composing only, the colour
        // bytes and mask after it.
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
        m_screen = screen;
        return kGifOk;
    }

    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t) override
    {
        if (m_gif->frameCount >= m_screen.imageCount)
            return kGifFull;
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

        uint8_t* out = frame->pixels;
        const int status = m_canvas.Compose(m_screen, info, indices, m_gif->frameCount - 1, [&](const uint8_t* shown) {
            std::memcpy(out, shown, m_frameBytes);
            return kGifOk;
        });
        if (status != kGifOk)
            return status;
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
    gif::Canvas m_canvas;
    GifScreen m_screen{};
    size_t m_frameBytes = 0;
};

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
    if (file) {
        const gif::FileBytes bytes(file);
        if (bytes.Data())
            return OpenGifMemory(bytes.Data(), bytes.Size(), status);
    }
    if (status)
        *status = kGifOpen;
    return nullptr;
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
