// The path image object: its handles in the three loading regimes, drawing
// with the shared draw state, streaming of ".gsa" tiles, reference counting.
#include "pathimage/Image.h"

#include <algorithm>
#include <cstdint>

#include "Display.h"
#include "VFile.h"
#include "gif/Gif.h"
#include "frame/LibStatics.h"
#include "kernel.h"
#include "platform/NoThrow.h"
#include "platform/Platform.h"
#include "surface/ImageSurface.h"

namespace {

// Draws a picture cut into a grid of tiles, each with its own Display handle, and decides when
// those handles exist. A reloadable image drops its handles in Unload and rebuilds them from its
// path in EnsureLoaded on the next use; a streamed one gains them in DrawVisible as the visible
// rectangle moves, until its first frame is complete. All drawing ends in DrawFrameWith, which
// takes scale, rotation and origin from one g_drawState shared by all images, so a setter called
// on one image affects the next draw of any other. The last Release removes the path entry, frees
// the record and file, and deletes the object.
const char kSource[] = "CImage";

ImageDrawState InitialDrawState()
{
    return ImageDrawState{1.0f, 1.0f, 0.0f, 0, 0, 0, kStreamCountdown};
}

ImageDrawState g_drawState = InitialDrawState();

// Modes outside 1 to 3 add no bits. The codes stay clear of the scale and rotation bits, so they
// can be OR-ed together: mode 2 on a scaled image gives 48 | 1024 = 1072.
int BlendCode(int mode)
{
    switch (mode) {
    case 1:
        return 16;
    case 2:
        return 48;
    case 3:
        return 64;
    default:
        return 0;
    }
}

int ScaleRotationFlags(const ImageDrawState& st)
{
    int flags = 0;
    if (st.scaleX != 1.0f || st.scaleY != 1.0f)
        flags |= 1024;
    if (st.rotation != 0.0f)
        flags |= 2048;
    return flags;
}

using tilegrid::Frame0Tiles;
using tilegrid::TileCount;

// A tile size times the draw scale as a whole number of pixels. A product
// beyond int (a huge tile from a file, a huge scale) is clamped, and a scale
// that is no number gives 0: converting either to int would be undefined.
int ScaledStep(int tileSize, float scale)
{
    // The conversion to int drops the fraction: a 65 pixel tile at scale 0.5 gives 32.5 and so a
    // step of 32.
    const float step = float(tileSize) * scale;
    // Only NaN compares unequal to itself.
    if (!(step == step))
        return 0;
    // The clamp works in double because float cannot hold INT32_MAX exactly; it would round up to
    // 2147483648, which no longer fits an int.
    return int(std::clamp<double>(step, INT32_MIN, INT32_MAX));
}

} // namespace

ImageDrawState& GetImageDrawState() { return g_drawState; }

// The streaming countdown is part of the state, so it restarts here too.
void ResetImageDrawState() { g_drawState = InitialDrawState(); }

CImage::CImage()
    : m_nCols(0), m_nRows(0), m_nWidth(0), m_nHeight(0), m_nTileWidth(0), m_nTileHeight(0), m_nFrames(0),
      m_pDisplay(nullptr), m_bStream(false), m_bStreamDone(false), m_pFile(nullptr), m_bKeepAni(false),
      m_pAni(nullptr), m_rcLast{0, 0, 0, 0}, m_bGrayFirst(false), m_bLoaded(false), m_bReloadable(false), m_nRef(1)
{
    // The set is keyed by the raw pointer, so the destructor has to erase the entry. The value is
    // the time of last use, which EnsureLoaded refreshes.
    if (g_IImageSet)
        (*g_IImageSet)[this] = platform::GetTickCount();
}

// Frees the kept pictures and the handles, but not m_pAni or m_pFile, so Teardown must run first.
// The count must already be 0 or less; a plain delete of an image still referenced triggers the
// assertion.
CImage::~CImage()
{
    FreeGifKept(&m_pKept);
    if (m_pDisplay)
        ReleaseAllHandles();
    if (g_IImageSet)
        g_IImageSet->erase(this);
    if (m_nRef > 0)
        ReportAssertion("false", kSource, 824);
}

// Leaves the released values in the table, so the caller must clear it or be destroying the
// object.
void CImage::ReleaseAllHandles()
{
    // The geometry can describe more tiles than the table holds, for example after BuildHandles
    // with create false, so the smaller number limits the loop.
    int64_t n = std::min<int64_t>(TileCount(m_nCols, m_nRows, m_nFrames), m_ImgHandles.size());
    for (int64_t i = 0; i < n; ++i) {
        if (m_ImgHandles[i])
            m_pDisplay->ReleaseHandle(m_ImgHandles[i]);
    }
}

int CImage::GetWidth() { return m_nWidth; }
int CImage::GetHeight() { return m_nHeight; }
int CImage::GetNumFrame() { return m_nFrames; }

void CImage::SetScale(float s) { SetScaleXY(s, s); }

void CImage::SetScaleXY(float sx, float sy)
{
    g_drawState.scaleX = sx;
    g_drawState.scaleY = sy;
}

void CImage::SetBlendMode(int mode) { g_drawState.blendMode = mode; }
void CImage::SetRotation(float r) { g_drawState.rotation = r; }

void CImage::SetOrigin(int a, int b)
{
    g_drawState.originA = a;
    g_drawState.originB = b;
}

TImageAni* CImage::GetAnimation() { return m_pAni; }

void CImage::CopyGeometry(const TImageAni* rec)
{
    m_nCols = rec->nCols;
    m_nRows = rec->nRows;
    m_nWidth = rec->nWidth;
    m_nHeight = rec->nHeight;
    m_nTileWidth = rec->nTileWidth;
    m_nTileHeight = rec->nTileHeight;
    m_nFrames = rec->nFrames;
}

// Draws one frame tile by tile. The caller has checked the frame and loaded the image; indexLine
// only tells the assertion which caller it came from.
void CImage::DrawFrameWith(int x, int y, int frame, int flags, PixelColor color, int indexLine)
{
    const ImageDrawState& st = g_drawState;
    if (!m_pDisplay)
        return;
    m_pDisplay->SetDisplayScale(st.scaleX, st.scaleY);
    m_pDisplay->SetDisplayRotation(st.rotation);
    m_pDisplay->SetDisplayOrigin(float(st.originA), float(st.originB));

    // The step is rounded once and then multiplied, so neighbouring tiles are always the same
    // distance apart: with a step of 32, column 3 starts at x + 96.
    int stepX = ScaledStep(m_nTileWidth, st.scaleX);
    int stepY = ScaledStep(m_nTileHeight, st.scaleY);
    // A grid of no columns has no tiles in any of its rows, however many a
    // file claims.
    const int rows = m_nCols > 0 ? m_nRows : 0;
    for (int r = 0; r < rows; ++r) {
        int py = int(int64_t(y) + int64_t(r) * stepY);
        for (int c = 0; c < m_nCols; ++c) {
            int px = int(int64_t(x) + int64_t(c) * stepX);
            // Frame-major, as in the animation record: with 3 rows and 4 columns, frame 1, row 2,
            // column 1 is (1 x 3 + 2) x 4 + 1 = 21.
            int64_t index = (int64_t(frame) * m_nRows + r) * m_nCols + c;
            if (m_ImgHandles.empty() || index < 0 || index >= int64_t(m_ImgHandles.size())) {
                ReportAssertion("index<m_ImgHandles.size() && index>=0", kSource, indexLine);
                continue;
            }
            uint32_t handle = m_ImgHandles[size_t(index)];
            // Handle 0 marks a tile that is empty or not streamed in yet; it leaves a gap and the
            // rest of the frame is still drawn.
            if (handle)
                m_pDisplay->DrawHandle(px, py, handle, flags, color);
        }
    }

    // Back to neutral values, so that whatever is drawn through the Display next does not inherit
    // this image's scale, rotation or origin.
    m_pDisplay->SetDisplayScale(1.0f, 1.0f);
    m_pDisplay->SetDisplayRotation(0.0f);
    m_pDisplay->SetDisplayOrigin(0.0f, 0.0f);
}

void CImage::DrawFrame(int x, int y, PixelColor color, int frame)
{
    if (m_bReloadable)
        EnsureLoaded();
    DrawFrameLoaded(x, y, color, frame);
}

void CImage::DrawFrameLoaded(int x, int y, PixelColor color, int frame)
{
    // Must come after any reload, because a reloadable image may have no frame count until its
    // first load copies the geometry.
    if (frame < 0 || frame >= GetNumFrame()) {
        ReportAssertion("frame>=0 && frame<GetNumFrame()", kSource, 1113);
        return;
    }
    int flags = BlendCode(g_drawState.blendMode) | ScaleRotationFlags(g_drawState);
    DrawFrameWith(x, y, frame, flags, color, 1154);
}

// The caller's flags take the place of the shared blend mode, which is not consulted here; only
// the scale and rotation bits are added.
void CImage::DrawFrameFlags(int x, int y, int nFrame, int flags, PixelColor color)
{
    if (m_bReloadable)
        EnsureLoaded();
    if (nFrame < 0 || nFrame >= GetNumFrame()) {
        ReportAssertion("nFrame>=0 && nFrame<GetNumFrame()", kSource, 1176);
        return;
    }
    DrawFrameWith(x, y, nFrame, flags | ScaleRotationFlags(g_drawState), color, 1196);
}

// Like every operation that uses the handles, Draw and DrawVisible reload a
// reloadable image themselves before they go on.
void CImage::Draw(int x, int y, int frame)
{
    const PixelColor white{255, 255, 255, 255};
    if (m_bReloadable)
        EnsureLoaded();
    // DrawFrame's own EnsureLoaded would only mark a loaded image used once
    // more; an image whose load failed tries again there.
    if (!m_bReloadable || (m_bLoaded && !m_ImgHandles.empty()))
        DrawFrameLoaded(x, y, white, frame);
    else
        DrawFrame(x, y, white, frame);
}

void CImage::DrawVisible(int x, int y, int frame, int rx, int ry, int rw, int rh)
{
    if (m_bReloadable)
        EnsureLoaded();
    int& countdown = g_drawState.streamCountdown;
    // The countdown is shared, so each DrawVisible call on any image brings the next read closer.
    --countdown;

    const ImageRect rect{rx, ry, rw, rh};
    bool sameRect = rect.x == m_rcLast.x && rect.y == m_rcLast.y && rect.w == m_rcLast.w && rect.h == m_rcLast.h;
    // While the countdown lasts, an unchanged rectangle needs no look at the tiles. A moved
    // rectangle is checked at once, and a spent countdown forces a read.
    if (!m_bStreamDone && m_bStream && m_pAni && m_pFile && !(countdown >= 0 && sameRect)) {
        m_rcLast = rect;
        const int tw = m_pAni->nTileWidth;
        const int th = m_pAni->nTileHeight;
        const int64_t tiles = Frame0Tiles(m_pAni);
        if (tw > 0 && th > 0 && tiles > 0) {
            const int64_t cols = m_pAni->nCols;
            // The range the region read takes: a rectangle ending on a tile
            // border also asks for the tile beyond it.
            const tilegrid::TileRange range = tilegrid::TileRangeOf(tw, th, rx, ry, rw, rh);
            // Clamps the index, not row and column separately, so a corner beyond the grid still
            // names an existing tile: with 4 columns and 12 tiles, row 3, column 1 gives 13 and
            // becomes 11.
            auto corner = [&](int64_t r, int64_t c) {
                return size_t(std::clamp<int64_t>(r * cols + c, 0, tiles - 1));
            };
            TImage* const* recTiles = TImageAniTiles(m_pAni);
            // Only the four corners are tested. A gap between them is picked up by the read that
            // follows when the countdown runs out.
            bool missing = !recTiles[corner(range.r0, range.c0)] || !recTiles[corner(range.r0, range.c1)] ||
                           !recTiles[corner(range.r1, range.c0)] || !recTiles[corner(range.r1, range.c1)];
            if (countdown < 0 || missing) {
                countdown = kStreamCountdown;
                LoadImageAniEx(m_pFile, m_pAni, rx, ry, rw, rh);
                CreateRegionHandles(m_pAni, range);
            }

            // Only the first frame counts towards completion. The test for frame0 > 0 is needed
            // because all_of is true for an empty range.
            int64_t frame0 = Frame0Tiles(m_nCols, m_nRows, m_nFrames);
            bool complete = frame0 > 0 && frame0 <= int64_t(m_ImgHandles.size()) &&
                            std::all_of(m_ImgHandles.begin(), m_ImgHandles.begin() + frame0,
                                        [](uint32_t h) { return h != 0; });
            if (complete) {
                m_pFile->Close();
                // Cleared so that Teardown does not close the file a second time.
                m_pFile = nullptr;
                m_bStreamDone = true;
            }
        }
    }
    Draw(x, y, frame);
}

void CImage::CreateRegionHandles(const TImageAni* rec, int c0, int r0, int c1, int r1)
{
    CreateRegionHandles(rec, tilegrid::TileRange{c0, r0, c1, r1});
}

// Fills only empty entries, so regions that overlap earlier ones keep their handles and create no
// duplicates.
void CImage::CreateRegionHandles(const TImageAni* rec, const tilegrid::TileRange& range)
{
    if (!rec || !m_pDisplay)
        return;
    const int64_t tiles = std::min<int64_t>(Frame0Tiles(rec), int64_t(m_ImgHandles.size()));
    TImage* const* recTiles = TImageAniTiles(rec);
    tilegrid::VisitTiles(rec->nCols, Frame0Tiles(rec), range, [&](int64_t t) {
        if (t < tiles && recTiles[t] && m_ImgHandles[size_t(t)] == 0)
            m_ImgHandles[size_t(t)] = m_pDisplay->CreateHandle(recTiles[t]);
        return true;
    });
}

// Sets the table to n entries, new ones being 0, meaning no handle. Shrinking from 12 to 8
// releases entries 8 to 11 first. Returns false only when growing fails, with the table unchanged.
bool CImage::ResizeHandles(int64_t n)
{
    // Growing needs memory and changes nothing when there is none.
    if (size_t(n) > m_ImgHandles.size())
        return platform::NoThrow(false, [&] {
            m_ImgHandles.resize(size_t(n), 0);
            return true;
        });
    // Handles beyond the new size are given back, not dropped.
    for (size_t i = size_t(n); i < m_ImgHandles.size(); ++i) {
        if (m_ImgHandles[i] && m_pDisplay)
            m_pDisplay->ReleaseHandle(m_ImgHandles[i]);
    }
    m_ImgHandles.resize(size_t(n), 0);
    return true;
}

// Takes over the record's geometry and, with create, brings the handles in line with its tiles. An
// existing handle is kept without refreshing its pixels, unlike in SetFrames. A null record counts
// as success.
bool CImage::BuildHandles(const TImageAni* rec, bool create)
{
    if (!rec)
        return true;
    CopyGeometry(rec);
    if (!create)
        return true;
    const int64_t n = TileCount(m_nCols, m_nRows, m_nFrames);
    // On failure the new geometry is already in place beside the old table, which is why
    // ReleaseAllHandles checks both sizes.
    if (!ResizeHandles(n))
        return false;
    TImage* const* tiles = TImageAniTiles(rec);
    for (int64_t i = 0; i < n; ++i) {
        uint32_t& handle = m_ImgHandles[size_t(i)];
        if (tiles[i]) {
            if (handle == 0 && m_pDisplay)
                handle = m_pDisplay->CreateHandle(tiles[i]);
        } else if (handle != 0) {
            if (m_pDisplay)
                m_pDisplay->ReleaseHandle(handle);
            handle = 0;
        }
    }
    return true;
}

void CImage::EnsureLoaded()
{
    // The time is stamped even when nothing has to be loaded, so the set records the last use and
    // not the last load.
    if (g_IImageSet) {
        auto it = g_IImageSet->find(this);
        if (it != g_IImageSet->end())
            it->second = platform::GetTickCount();
    }
    if (m_bLoaded && !m_ImgHandles.empty())
        return;
    // The first use after creation makes its handles from the pictures the
    // creation kept, read again only to see that the file is the same.
    TImageAni* rec = m_pKept ? LoadGifAniFromKept(m_strPath.c_str(), m_pKept)
                             : LoadImageAniWithin(m_strPath.c_str(), GifTiles::kShared);
    // Freed whether or not the load worked, so a later attempt reads the path instead.
    FreeGifKept(&m_pKept);
    // m_bLoaded stays false, so the next use tries again.
    if (!rec)
        return;
    // Must happen before BuildHandles, which creates the handles from the tiles as they are then.
    if (m_bGrayFirst)
        GrayFirstTile(rec);
    const bool built = BuildHandles(rec, true);
    DestroyWorkingImageAni(&rec);
    m_bLoaded = built; // without memory for the handles the image stays unloaded
}

// Swaps tile 0 for a gray 4444 surface and leaves all other tiles alone. If no surface can be
// made, the tile keeps its colours.
void CImage::GrayFirstTile(TImageAni* rec)
{
    TImage** tiles = TImageAniTiles(rec);
    if (TileCount(rec) <= 0 || !tiles[0])
        return;
    TImage* gray = CreateImage(tiles[0]->w, tiles[0]->h, kAttrib4444);
    if (!gray)
        return;
    MakeGray(tiles[0], gray);
    ReplaceImageAniTile(rec, 0, gray);
}

void CImage::Unload()
{
    if (!m_bLoaded)
        return;
    if (m_pAni) {
        ReportAssertion("false", kSource, 139);
        DestroyImageAni(&m_pAni);
    }
    if (!m_pDisplay) {
        ReportAssertion("m_pDisplay", kSource, 143);
        m_bLoaded = false;
        return;
    }
    ReleaseAllHandles();
    // An empty table makes EnsureLoaded rebuild. The geometry is kept, so size and frame count can
    // still be asked for while unloaded.
    m_ImgHandles.clear();
    m_bLoaded = false;
}

// The result tells whether the image is reloadable, not whether anything was unloaded. The kept
// pictures go too, so the next load reads from the path.
bool CImage::UnloadIfReloadable()
{
    if (!m_bReloadable)
        return false;
    FreeGifKept(&m_pKept);
    if (m_bLoaded)
        Unload();
    return true;
}

// False means there is no such tile or it has no handle. True says only that the Display was
// called; its answer is not looked at.
bool CImage::UpdateTile(int index, int a, int b, TImage* surface)
{
    if (m_bReloadable)
        EnsureLoaded();
    if (index < 0 || m_ImgHandles.empty() || size_t(index) >= m_ImgHandles.size())
        return false;
    uint32_t handle = m_ImgHandles[size_t(index)];
    if (handle == 0 || !m_pDisplay)
        return false;
    m_pDisplay->UpdateHandle(handle, a, b, surface);
    return true;
}

void CImage::SetFrames(const TImageAni* rec)
{
    if (!rec)
        return;
    if (m_bReloadable)
        EnsureLoaded();
    // Without memory for a larger handle table the image stays as it was.
    if (!ResizeHandles(TileCount(rec->nCols, rec->nRows, rec->nFrames)))
        return;
    CopyGeometry(rec);
    if (!m_pDisplay)
        return;
    TImage* const* tiles = TImageAniTiles(rec);
    for (int f = 0; f < m_nFrames; ++f) {
        for (int r = 0; r < m_nRows; ++r) {
            for (int c = 0; c < m_nCols; ++c) {
                size_t i = size_t((int64_t(f) * m_nRows + r) * m_nCols + c);
                uint32_t& handle = m_ImgHandles[i];
                // A tile with a handle is updated in place, so the handle value stays valid; a new
                // tile gets a handle, and a tile now missing gives its handle back.
                if (tiles[i]) {
                    if (handle)
                        m_pDisplay->UpdateHandle(handle, c, r, tiles[i]);
                    else
                        handle = m_pDisplay->CreateHandle(tiles[i]);
                } else if (handle) {
                    m_pDisplay->ReleaseHandle(handle);
                    handle = 0;
                }
            }
        }
    }
}

// Ends what the destructor does not: the stream file and the animation record. Both pointers are
// null afterwards, so a second call does nothing.
void CImage::Teardown()
{
    if (m_pFile) {
        m_pFile->Close();
        m_pFile = nullptr;
    }
    if (m_pAni)
        DestroyImageAni(&m_pAni);
}

void CImage::Release()
{
    if (--m_nRef > 0)
        return;
    if (g_IImagePathMap) {
        for (int i = 0; i < 2; ++i) {
            IImagePathMap& map = g_IImagePathMap[i];
            auto it = map.find(m_strPath);
            // The path may by now lead to another image, so the entry is erased only if it is this
            // one. This has to precede the delete, or the map would keep a dead pointer.
            if (it != map.end() && it->second == this) {
                map.erase(it);
                break;
            }
        }
    }
    Teardown();
    delete this;
}

// Ends the image whatever its count: Release takes 0 down to -1 and goes on to delete. Pointers
// still held elsewhere are dead afterwards.
void CImage::ForceRelease()
{
    m_nRef = 0;
    Release();
}

// Unlike Release, does not touch the path maps, so it suits only an image not yet entered there.
// The count is zeroed to satisfy the destructor's assertion.
void CImage::DestroyFailed()
{
    m_nRef = 0;
    Teardown();
    delete this;
}
