// The static road and the static GIF cache: one image of at most 256 x 256
// composed into a record, a surface and a scratch surface made once.
#include "gif/RoadFrames.h"
#include "host/HostModules.h"
#include "platform/KeptScratch.h"
#include "surface/ImageSurface.h"

#include <cstring>

namespace {

// The static GIF cache.
TImageAni* g_pStaticAni = nullptr;
TImage* g_pStaticSurface = nullptr;
TImage* g_pStaticScratch = nullptr;

constexpr int kStaticSide = 256;

} // namespace

namespace gif {
namespace {

// The static road: one image of at most 256 x 256 into the static cache.
class StaticWriter final : public FrameByFrame {
public:
    explicit StaticWriter(size_t fileBytes) : m_fileBytes(fileBytes) {}

    TImageAni* Result() const { return m_result; }

    int OnScreen(const GifScreen& screen, size_t* imageBudget) override
    {
        // Refused before anything is decoded: the cache holds one frame.
        if (screen.imageCount != 1 || screen.width > kStaticSide || screen.height > kStaticSide || !g_pStaticAni ||
            !g_pStaticSurface || !g_pStaticScratch)
            return kGifBudget;
        const uint64_t budget = GifBudgetOfFile(m_fileBytes);
        const uint64_t held = 2 * uint64_t(m_fileBytes) + Canvas::Bytes(screen);
        if (held > budget || screen.largestHeld > budget - held)
            return kGifBudget;
        *imageBudget = size_t(budget - held);
        return StartScreen(screen);
    }

private:
    // The only image comes last in the walk: nothing after it can fail, so
    // the cache is written here.
    int OnFrame(int, const Rect*) override
    {
        const int w = m_screen.width, h = m_screen.height;
        TImageAni* rec = g_pStaticAni;
        rec->nTileWidth = rec->nWidth = w;
        rec->nTileHeight = rec->nHeight = h;
        rec->nCols = rec->nRows = rec->nFrames = 1;
        TImageAniTiles(rec)[0] = nullptr;
        TImage* scratch = g_pStaticScratch;
        Rect area;
        area.x1 = w < scratch->w ? w : scratch->w;
        area.y1 = h < scratch->h ? h : scratch->h;
        // The scratch is never cleared: what lies outside this image is what earlier loads left, as callers see it.
        if (!area.Empty() && scratch->pitch >= 2 * area.x1)
            WriteArea(scratch, 0, 0, area, m_frame, w, m_colours);
        // The scratch's pixel rows (its height x the static surface's
        // pitch bytes) into the static surface, no more than either holds:
        // whatever a caller wrote into the static surface is overwritten.
        TImage* shown = g_pStaticSurface;
        if (scratch->h > 0 && shown->h > 0 && shown->pitch > 0 && scratch->pitch > 0) {
            const uint64_t from = uint64_t(scratch->h) * uint64_t(shown->pitch);
            const uint64_t room = uint64_t(shown->h) * uint64_t(shown->pitch);
            const uint64_t have = uint64_t(scratch->h) * uint64_t(scratch->pitch);
            uint64_t n = from < room ? from : room;
            n = n < have ? n : have;
            std::memcpy(TImagePixels(shown), TImagePixels(scratch), size_t(n));
        }
        TImageAniTiles(rec)[0] = g_pStaticSurface;
        m_result = rec;
        return kGifOk;
    }

    size_t m_fileBytes;
    TImageAni* m_result = nullptr;
};

} // namespace
} // namespace gif

TImageAni* LoadStaticGifAniMemory(const uint8_t* data, size_t size)
{
    gif::StaticWriter writer(size);
    return WalkGif(data, size, &writer) == kGifOk ? writer.Result() : nullptr;
}

RM2_API void RM2_CALL InitializeStaticGifAni()
{
    if (!g_pStaticAni)
        g_pStaticAni = CreateImageAni(kStaticSide, kStaticSide, kStaticSide, kStaticSide, 1);
    if (!g_pStaticSurface)
        g_pStaticSurface = CreateImage(kStaticSide, kStaticSide, kAttrib4444);
    if (!g_pStaticScratch)
        g_pStaticScratch = CreateImage(kStaticSide, kStaticSide, kAttrib4444);
}

RM2_API void RM2_CALL FinalizeStaticGifAni()
{
    if (g_pStaticAni)
        TImageAniTiles(g_pStaticAni)[0] = nullptr; // the static surface is destroyed once, below
    DestroyImageAni(&g_pStaticAni);
    if (g_pStaticSurface)
        DestroyImage(&g_pStaticSurface);
    if (g_pStaticScratch)
        DestroyImage(&g_pStaticScratch);
    platform::ReleaseKeptScratch();
}

RM2_API TImageAni* RM2_CALL LoadStaticGifAni(const char* path)
{
    const gif::FileBytes file(path);
    return file.Data() ? LoadStaticGifAniMemory(file.Data(), file.Size()) : nullptr;
}
