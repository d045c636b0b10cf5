// The two roads from a GIF file to 4444 tiles, and the static GIF cache.
//
// Both roads compose frame by frame while the walk hands over the images:
// one canvas, a copy of an image's rectangle while it is drawn over the
// canvas only for the frame being made (disposal 3, or no control
// extension), and one 256-entry table per frame from palette index to the
// finished 4444 pixel (colours inverted, alpha 0 at the transparent index).
// The result is the same as composing every frame first (GifComposer) and
// then taking colour bytes, inverting them and writing them into the tiles
// one pixel at a time.
//
// A frame differs from the one before it only inside the rectangle of its
// own image, the previous image's rectangle when that image's disposal
// changed the canvas, and where it shows an index whose table entry changed
// (a new transparent index, a new colour table). A tile position that shows
// none of the changed entries starts as a copy of the previous frame's tile,
// and only the parts of those rectangles that cross it are written from the
// indices (none when they miss it). A working record that only the library
// sees (GifTiles::kShared) keeps the previous frame's surface itself where
// nothing is written (one surface in consecutive frames, which
// DestroyImageAni destroys once); a record a caller receives has a surface
// of its own in every entry. To tell, each tile position keeps a set of the
// indices its pixels may show: made from the frame when first asked for,
// then grown by the indices of each changed rectangle that crosses the
// place, so that only changed pixels are scanned again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ani/ImageAni.h"
#include "ani/IndexRow.h"
#include "ani/TileGrid.h"
#include "host/HostModules.h"
#include "platform/KeptScratch.h"
#include "surface/ImageSurface.h"
#include "surface/PixelPack.h"

namespace {

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Rect Intersect(const Rect& a, const Rect& b)
{
    Rect r;
    r.x0 = a.x0 > b.x0 ? a.x0 : b.x0;
    r.y0 = a.y0 > b.y0 ? a.y0 : b.y0;
    r.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
    r.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
    return r;
}

bool Contains(const Rect& outer, const Rect& inner)
{
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

Rect ScreenPart(const GifImageInfo& info, int screenW, int screenH)
{
    Rect r;
    int w, h;
    if (!ClipGifImage(info, screenW, screenH, &w, &h))
        return r;
    r.x0 = info.left;
    r.y0 = info.top;
    r.x1 = info.left + w;
    r.y1 = info.top + h;
    return r;
}

// The 4444 pixel of every palette index of one frame. Entries the table
// does not give are black, as in a decoded palette.
void FrameTable(const uint8_t* table, int entries, uint8_t key, uint16_t out[256])
{
    const int given = entries < 256 ? entries : 256;
    for (int k = 0; k < given; ++k) {
        const uint8_t* c = table + 3 * k;
        out[k] = uint16_t(surface::Pack4444Alpha(255) | surface::Pack4444Rgb(255 - c[0], 255 - c[1], 255 - c[2]));
    }
    const uint16_t black = uint16_t(surface::Pack4444Alpha(255) | surface::Pack4444Rgb(255, 255, 255));
    for (int k = given < 0 ? 0 : given; k < 256; ++k)
        out[k] = black;
    out[key] = uint16_t(out[key] & ~surface::Pack4444Alpha(255));
}

// Writes the part `area` of the frame (screen coordinates) into a tile whose
// top-left pixel is screen pixel (x0, y0). `table` holds
// anirow::kRowTableEntries entries.
void WriteArea(TImage* tile, int x0, int y0, const Rect& area, const uint8_t* frame, int screenW,
               const uint16_t* table)
{
    static const anirow::IndexRowWriter writeRows = anirow::FindIndexRowWriter();
    writeRows(frame + size_t(area.y0) * size_t(screenW) + size_t(area.x0), size_t(screenW), area.x1 - area.x0,
              area.y1 - area.y0, table,
              TImagePixels(tile) + size_t(area.y0 - y0) * size_t(tile->pitch) + size_t(area.x0 - x0) * 2,
              size_t(tile->pitch));
}

// The indices the part `area` of the frame shows, as 256 bits.
void IndexSet(const Rect& area, const uint8_t* frame, int screenW, uint64_t out[4])
{
    // A byte a index first: plain stores, none waiting for the one before.
    uint8_t seen[256];
    std::memset(seen, 0, sizeof seen);
    const int n = area.x1 - area.x0;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    for (int y = area.y0; y < area.y1; ++y) {
        const uint8_t* src = frame + size_t(y) * size_t(screenW) + size_t(area.x0);
        int x = 0;
        // Runs of one index, as most of a screen shows, eight bytes a step.
        for (; x + 8 <= n; x += 8) {
            uint64_t v;
            std::memcpy(&v, src + x, 8);
            if (v == kOnes * src[x]) {
                seen[src[x]] = 1;
                continue;
            }
            for (int i = 0; i < 8; ++i)
                seen[src[x + i]] = 1;
        }
        for (; x < n; ++x)
            seen[src[x]] = 1;
    }
    for (int w = 0; w < 4; ++w) {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) {
            uint64_t v;
            std::memcpy(&v, seen + 64 * w + 8 * b, 8);
            // Bytes of 0 or 1 to 8 bits, the first byte lowest.
            bits |= ((v * 0x0102040810204080ull) >> 56) << (8 * b);
        }
        out[w] = bits;
    }
}

// Composition frame by frame; a road receives each finished frame.
class FrameByFrame : public IGifImageSink {
public:
    FrameByFrame() { m_colours[256] = 0; }
    // (Most files need neither block, and a free of null is a call into the
    // heap on Windows.)
    ~FrameByFrame()
    {
        if (m_canvas)
            std::free(m_canvas);
        if (m_saved)
            std::free(m_saved);
    }

    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t) override
    {
        const uint8_t* table = info.localTable ? info.localTable : m_screen.globalTable;
        const int entries = info.localTable ? info.localTableEntries : m_screen.globalTableEntries;
        // A frame without any colour table has no colours to give.
        if (!table)
            return kGifNoPalette;
        const uint8_t key = info.hasControl ? info.transparentIndex : 0;
        // The entries that differ from the previous frame's; all of them for
        // the first frame. The same colour table (of the file's bytes) and
        // transparent index give the same table.
        m_changedCount = 0;
        if (m_index == 0 || table != m_tableFrom || entries != m_tableEntries || key != m_tableKey) {
            uint16_t colours[256];
            FrameTable(table, entries, key, colours);
            if (m_index == 0)
                m_changedCount = 256; // the entries themselves are not needed then
            else if (std::memcmp(colours, m_colours, sizeof colours) != 0)
                for (int k = 0; k < 256; ++k)
                    if (colours[k] != m_colours[k])
                        m_changedEntries[m_changedCount++] = uint8_t(k);
            std::memcpy(m_colours, colours, sizeof colours);
            m_tableFrom = table;
            m_tableEntries = entries;
            m_tableKey = key;
        }

        const int W = m_screen.width, H = m_screen.height;
        const bool keyed = info.hasControl && info.transparentFlag;
        const Rect rect = ScreenPart(info, W, H);
        // What changed since the previous frame: this image's rectangle,
        // and the previous one's when its disposal changed the canvas
        // after it (filled, or put back since it showed in its own frame
        // only).
        const Rect changed[2] = {m_previous, rect};
        const bool stays = info.hasControl && (info.disposal <= 1 || info.disposal >= 4);
        m_previous = stays ? Rect{} : rect;
        const int index = m_index++;
        // The only image, drawn over the whole screen: the frame is its own
        // index bytes (over a canvas of the transparent index the keyed
        // bytes would leave that index too), and no canvas is needed.
        if (m_screen.imageCount == 1 && (!info.hasControl || info.disposal <= 3) && info.left == 0 &&
            info.top == 0 && info.width == W && info.height == H) {
            m_frame = indices;
            return OnFrame(index, changed);
        }
        if (!m_canvas) {
            const size_t bytes = size_t(W) * size_t(H);
            m_canvas = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
            if (!m_canvas)
                return kGifMemory;
            std::memset(m_canvas, m_screen.background, bytes);
            m_frame = m_canvas;
        }
        if (index == 0 && keyed)
            std::memset(m_canvas, info.transparentIndex, size_t(W) * H);

        if (info.hasControl && info.disposal <= 2) {
            DrawGifImage(m_canvas, W, H, info, indices, keyed, info.transparentIndex);
            const int status = OnFrame(index, changed);
            if (info.disposal == 2)
                FillGifRect(m_canvas, W, H, info, m_screen.background);
            return status;
        }
        if (info.hasControl && info.disposal >= 4)
            return OnFrame(index, changed);
        // Disposal 3, or no control extension: the image shows in this frame
        // only, so the canvas under it is put back afterwards (not after the
        // last one).
        const bool last = index + 1 >= m_screen.imageCount;
        if (!last && !m_saved) {
            m_saved = static_cast<uint8_t*>(std::malloc(W && H ? size_t(W) * size_t(H) : 1));
            if (!m_saved)
                return kGifMemory;
        }
        if (!last)
            Save(rect, false);
        DrawGifImage(m_canvas, W, H, info, indices, keyed, info.transparentIndex);
        const int status = OnFrame(index, changed);
        if (!last)
            Save(rect, true);
        return status;
    }

    bool KeepsScreenPartOnly() const override { return true; }

protected:
    // The screen; the bytes the road holds beside the decoder (canvas and
    // saved rectangle, each allocated when first needed) are counted by the
    // road with what it keeps, against its budget.
    int StartScreen(const GifScreen& screen)
    {
        m_screen = screen;
        return kGifOk;
    }
    // The canvas and the saved copy of the screen; a file of one image
    // needs no saved copy (nothing comes after its image).
    static uint64_t ComposingBytes(const GifScreen& screen)
    {
        return (screen.imageCount > 1 ? 2 : 1) * uint64_t(screen.width) * uint64_t(screen.height);
    }

    // Frame `index` is in m_frame (screen-sized) and its table in
    // m_colours. It differs from the previous frame only inside `changed`
    // and where it shows one of the m_changedCount entries of
    // m_changedEntries.
    virtual int OnFrame(int index, const Rect changed[2]) = 0;

    GifScreen m_screen{};
    const uint8_t* m_frame = nullptr;
    uint16_t m_colours[anirow::kRowTableEntries]; // all written for the first frame
    uint8_t m_changedEntries[256];
    int m_changedCount = 0;

private:
    // Copies the canvas under `rect` aside, or back with `restore`.
    void Save(const Rect& rect, bool restore)
    {
        const size_t w = size_t(rect.x1 - rect.x0);
        for (int y = rect.y0; y < rect.y1; ++y) {
            uint8_t* row = m_canvas + size_t(y) * m_screen.width + size_t(rect.x0);
            uint8_t* aside = m_saved + size_t(y - rect.y0) * w;
            if (restore)
                std::memcpy(row, aside, w);
            else
                std::memcpy(aside, row, w);
        }
    }

    uint8_t* m_canvas = nullptr;
    uint8_t* m_saved = nullptr;
    // What m_colours was made from.
    const uint8_t* m_tableFrom = nullptr;
    int m_tableEntries = 0;
    uint8_t m_tableKey = 0;
    Rect m_previous;
    int m_index = 0;
};

// What a frame changed from the frame before: outside `changed` it shows
// the same pixels unless `colours` (an entry of its table changed; always
// for the first frame).
struct FrameChange {
    Rect changed[2];
    bool colours;
};

// The GIF road: every frame's tiles, written as the frames are composed.
class TileWriter final : public FrameByFrame {
public:
    TileWriter(size_t fileBytes, size_t budget, GifTiles tiles, GifRefusal* why)
        : m_fileBytes(fileBytes), m_budget(budget), m_shared(tiles == GifTiles::kShared), m_why(why)
    {
    }
    ~TileWriter()
    {
        DestroyImageAni(&m_rec);
        if (m_marks)
            std::free(m_marks);
        if (m_changes)
            std::free(m_changes);
    }

    // Whether each frame's FrameChange is kept, for TakeChanges; before the walk.
    void KeepChanges() { m_keepChanges = true; }
    // The frames' changes (imageCount of them), the caller's to free; null when not kept.
    FrameChange* TakeChanges()
    {
        FrameChange* changes = m_changes;
        m_changes = nullptr;
        return changes;
    }

    TImageAni* Take()
    {
        TImageAni* rec = m_rec;
        m_rec = nullptr;
        return rec;
    }

    int OnScreen(const GifScreen& screen, size_t* imageBudget) override
    {
        const int W = screen.width, H = screen.height;
        const int s = ChooseTileSize(W, H);
        const bool whole = s >= W && s >= H;
        m_tileW = whole ? W : s;
        m_tileH = whole ? H : s;
        // What the road holds from the start (the file and its gathered
        // codes, canvas and saved copy, marks, the record) and the surfaces
        // it allocates for sure (every tile of every frame when each entry
        // owns one, else frame 0's), with the largest image's index bytes:
        // over the budget, the file is refused before anything is allocated.
        // Further surfaces are counted as they are made.
        const uint64_t frames = uint64_t(screen.imageCount > 0 ? screen.imageCount : 0);
        const uint64_t cols = m_tileW > 0 ? uint64_t(tilegrid::TilesAcross(W, m_tileW)) : 0;
        const uint64_t rows = m_tileH > 0 ? uint64_t(tilegrid::TilesAcross(H, m_tileH)) : 0;
        const uint64_t perFrame = cols * rows; // each factor below 2^16
        m_surfaceBytes = sizeof(TImage) + 2 * uint64_t(m_tileW) * uint64_t(m_tileH);
        const uint64_t recordBytes = offsetof(TImageAni, pTiles) + frames * perFrame * sizeof(TImage*);
        const uint64_t fixed = 2 * uint64_t(m_fileBytes) + ComposingBytes(screen) +
                               (frames > 1 ? perFrame * kMarkBytes : 0) +
                               (recordBytes > sizeof(TImageAni) ? recordBytes : sizeof(TImageAni));
        const uint64_t sure = (m_shared ? (frames ? 1 : 0) : frames) * perFrame; // below 2^53
        if (sure > (uint64_t(1) << 62) / m_surfaceBytes)
            return OverBudget(0);
        const uint64_t need = fixed + sure * m_surfaceBytes;
        if (need > m_budget || screen.largestKept > m_budget - need)
            return OverBudget(need + screen.largestKept);
        // A shared record becomes display handles, one for every entry, each
        // given its tile's picture: the host is asked to hold what the owned
        // tiles would take. That is the host's memory, not the road's, but a
        // small file must not ask for more of it than the file's budget.
        if (m_shared && frames * perFrame > GifBudgetOfFile(m_fileBytes) / m_surfaceBytes)
            return OverBudget(frames * perFrame * m_surfaceBytes);
        *imageBudget = size_t(m_budget - need);
        m_held = fixed;
        m_reserve = screen.largestKept;
        m_rec = CreateImageAni(m_tileW, m_tileH, W, H, screen.imageCount);
        if (!m_rec)
            return kGifMemory;
        // Marks are asked for from the second frame on.
        if (screen.imageCount > 1) {
            const size_t places = size_t(m_rec->nCols) * size_t(m_rec->nRows);
            m_marks = static_cast<Marks*>(std::calloc(places ? places : 1, sizeof(Marks)));
            if (!m_marks)
                return kGifMemory;
        }
        if (m_keepChanges) {
            m_changes = static_cast<FrameChange*>(std::calloc(frames ? size_t(frames) : 1, sizeof(FrameChange)));
            if (!m_changes)
                return kGifMemory;
            // A frame the walk does not reach changed everything.
            for (uint64_t f = 0; f < frames; ++f)
                m_changes[f].colours = true;
        }
        return StartScreen(screen);
    }

private:
    int OnFrame(int index, const Rect changed[2]) override
    {
        if (m_changes && index < m_rec->nFrames)
            m_changes[index] = FrameChange{{changed[0], changed[1]}, index == 0 || m_changedCount > 0};
        // Beyond a few changed entries nearly every tile shows one.
        // (The set of changed entries is read only then: a first frame's 256
        // are not gathered.)
        const bool fewChanged = m_changedCount <= 16;
        uint64_t changedSet[4] = {0, 0, 0, 0};
        for (int k = 0; fewChanged && k < m_changedCount; ++k)
            changedSet[m_changedEntries[k] >> 6] |= uint64_t(1) << (m_changedEntries[k] & 63);
        const int rows = m_rec->nRows, cols = m_rec->nCols;
        TImage** tiles = TImageAniTiles(m_rec) + size_t(index) * rows * cols;
        TImage* const* before = index > 0 ? tiles - size_t(rows) * cols : nullptr;
        const int W = m_screen.width, H = m_screen.height;
        // The tile columns and rows each changed rectangle crosses.
        Rect crossed[2];
        for (int k = 0; k < 2; ++k)
            if (!changed[k].Empty())
                crossed[k] = Rect{changed[k].x0 / m_tileW, changed[k].y0 / m_tileH,
                                  (changed[k].x1 - 1) / m_tileW + 1, (changed[k].y1 - 1) / m_tileH + 1};
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const size_t at = size_t(r) * cols + c;
                // The frame pixels of the tile's place: as many as fit in both.
                Rect area;
                area.x0 = c * m_tileW;
                area.y0 = r * m_tileH;
                area.x1 = W - area.x0 < m_tileW ? W : area.x0 + m_tileW;
                area.y1 = H - area.y0 < m_tileH ? H : area.y0 + m_tileH;
                TImage* old = before ? before[at] : nullptr;
                Rect parts[2];
                int partCount = 0;
                for (int k = 0; k < 2; ++k)
                    if (r >= crossed[k].y0 && r < crossed[k].y1 && c >= crossed[k].x0 && c < crossed[k].x1)
                        parts[partCount++] = Intersect(area, changed[k]);
                // The previous frame's tile shows this frame's pixels
                // outside the changed rectangles unless it shows one of the
                // changed entries there: the place's index set tells, made
                // from the frame when first asked for (outside the changed
                // rectangles the frame is what the old tile shows, and
                // inside them the tile is written).
                // (Whether the old tile has the place's shape is kept with
                // the marks, so that an unchanged place is not looked up.)
                bool keep = fewChanged && old && m_marks && m_marks[at].regular && !Contains(changed[0], area) &&
                            !Contains(changed[1], area);
                if (keep && m_changedCount > 0) {
                    Marks& marks = m_marks[at];
                    if (!marks.fresh) {
                        IndexSet(area, m_frame, W, marks.shows);
                        marks.fresh = true;
                    }
                    keep = !((marks.shows[0] & changedSet[0]) | (marks.shows[1] & changedSet[1]) |
                             (marks.shows[2] & changedSet[2]) | (marks.shows[3] & changedSet[3]));
                }
                // Pixels written here add their indices to the place's set
                // (which then may name an index the place no longer shows:
                // a tile is then written whole when it need not be, never
                // kept when it must not be).
                if (partCount > 0 && m_marks && m_marks[at].fresh)
                    for (int k = 0; k < partCount; ++k) {
                        uint64_t added[4];
                        IndexSet(parts[k], m_frame, W, added);
                        for (int w = 0; w < 4; ++w)
                            m_marks[at].shows[w] |= added[w];
                    }
                // The same pixels: in a working record the old tile stands in
                // this frame too; an entry a caller receives gets a copy.
                if (keep && partCount == 0 && m_shared) {
                    tiles[at] = old;
                    continue;
                }
                if (m_held + m_surfaceBytes > m_budget - m_reserve)
                    return OverBudget(m_held + m_surfaceBytes + m_reserve);
                TImage* tile = CreateImage(m_tileW, m_tileH, kAttrib4444);
                if (!tile)
                    return kGifMemory;
                tiles[at] = tile;
                if (m_marks)
                    m_marks[at].regular = tile->w == m_tileW && tile->h == m_tileH && !area.Empty() &&
                                          tile->pitch >= 2 * (area.x1 - area.x0);
                // What the display really allocated.
                const bool hasRows = tile->pitch > 0 && tile->h > 0;
                m_held += sizeof(TImage) + (hasRows ? uint64_t(tile->h) * uint64_t(tile->pitch) : 0);
                if (m_held > m_budget - m_reserve)
                    return OverBudget(m_held + m_reserve);
                if (keep && tile->w == old->w && tile->h == old->h && tile->pitch == old->pitch) {
                    std::memcpy(TImagePixels(tile), TImagePixels(old), size_t(tile->h) * size_t(tile->pitch));
                    for (int k = 0; k < partCount; ++k)
                        WriteArea(tile, area.x0, area.y0, parts[k], m_frame, W, m_colours);
                    continue;
                }
                Rect whole = area;
                whole.x1 = whole.x1 - whole.x0 > tile->w ? whole.x0 + tile->w : whole.x1;
                whole.y1 = whole.y1 - whole.y0 > tile->h ? whole.y0 + tile->h : whole.y1;
                // A tile whose rows cannot hold its pixels is not written.
                if (whole.Empty() || tile->pitch < 2 * (whole.x1 - whole.x0))
                    continue;
                WriteArea(tile, area.x0, area.y0, whole, m_frame, W, m_colours);
            }
        }
        return kGifOk;
    }

    // kGifBudget, with the bytes the road would hold (0: past counting) for a report.
    int OverBudget(uint64_t need)
    {
        if (m_why) {
            m_why->need = need;
            m_why->budget = m_budget;
        }
        return kGifBudget;
    }

    size_t m_fileBytes;
    uint64_t m_budget;
    bool m_shared;
    GifRefusal* m_why;
    uint64_t m_surfaceBytes = 0; // a tile surface as asked for: its head and rows
    uint64_t m_held = 0;         // what the road holds beside the index bytes
    uint64_t m_reserve = 0;      // the largest image's index bytes
    TImageAni* m_rec = nullptr;
    // Per tile position (files of more than one frame): the indices its
    // pixels may show (a superset of those it shows), once made. Counted against the budget
    // as kMarkBytes a position, more than a Marks takes.
    struct Marks {
        uint64_t shows[4];
        bool fresh;
        bool regular; // the place's tile of the frame before has its shape
    };
    static constexpr size_t kMarkBytes = 257;
    static_assert(sizeof(Marks) <= kMarkBytes, "the marks are counted at kMarkBytes a position");
    Marks* m_marks = nullptr;
    bool m_keepChanges = false;
    FrameChange* m_changes = nullptr;
    int m_tileW = 0, m_tileH = 0;
};

// The static GIF cache.
TImageAni* g_pStaticAni = nullptr;
TImage* g_pStaticSurface = nullptr;
TImage* g_pStaticScratch = nullptr;

constexpr int kStaticSide = 256;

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
        const uint64_t held = 2 * uint64_t(m_fileBytes) + ComposingBytes(screen);
        if (held > budget || screen.largestKept > budget - held)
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

// The whole file in memory, read through VFile: a small file into the
// object itself (no heap block for it), a larger one into a malloc'd block.
// Null data when the file cannot be read.
class GifFileBytes {
public:
    explicit GifFileBytes(const char* path)
    {
        IVFileStream* file = path ? OpenVFile(path, "rb") : nullptr;
        if (!file)
            return;
        const int total = file->GetSize();
        const int at = file->Tell();
        if (total >= 0 && at >= 0 && at <= total) {
            const size_t n = size_t(total - at);
            uint8_t* bytes = n <= sizeof m_small ? m_small : static_cast<uint8_t*>(std::malloc(n));
            if (bytes != m_small)
                m_heap = bytes;
            if (bytes && (!n || file->Read(bytes, int(n)))) {
                m_data = bytes;
                m_size = n;
            }
        }
        file->Close();
    }
    ~GifFileBytes()
    {
        if (m_heap)
            std::free(m_heap);
    }
    GifFileBytes(const GifFileBytes&) = delete;
    GifFileBytes& operator=(const GifFileBytes&) = delete;

    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    uint8_t* m_heap = nullptr;
    uint8_t m_small[4096];
};

} // namespace

size_t GifBudgetOfFile(size_t fileBytes)
{
    const uint64_t cap = uint64_t(SIZE_MAX);
    if (uint64_t(fileBytes) > (cap - kGifBudgetFloor) / kGifBudgetPerFileByte)
        return SIZE_MAX;
    return size_t(kGifBudgetFloor + kGifBudgetPerFileByte * uint64_t(fileBytes));
}

TImageAni* LoadGifAniMemory(const uint8_t* data, size_t size, size_t budget, int* status, GifTiles tiles,
                            GifRefusal* why)
{
    TileWriter writer(size, budget == kGifFileBudget ? GifBudgetOfFile(size) : budget, tiles, why);
    const int result = WalkGif(data, size, &writer, why);
    if (status)
        *status = result;
    return result == kGifOk ? writer.Take() : nullptr;
}

namespace {

TImageAni* LoadGifAniBytes(const GifFileBytes& file, GifTiles tiles, size_t heldBeside)
{
    if (!file.Data())
        return nullptr;
    const size_t budget = GifBudgetOfFile(file.Size());
    // Budget 0 refuses the file before anything is allocated.
    return LoadGifAniMemory(file.Data(), file.Size(), heldBeside < budget ? budget - heldBeside : 0, nullptr,
                            tiles);
}

} // namespace

TImageAni* LoadGifAni(const char* path, GifTiles tiles, size_t heldBeside)
{
    const GifFileBytes file(path);
    return LoadGifAniBytes(file, tiles, heldBeside);
}

// A working record without its surfaces: the record's geometry, which
// distinct surface each entry holds (a new one, in entry order, or the one
// of its place in the frame before), each distinct surface's shape and the
// rows it needs, and the file's bytes; all in one block. A surface of the
// shape of the one at its place in the frame before keeps only the band of
// rows its frame's changed rectangles cross (none when they miss it, all of
// them when the frame's colours changed): the rows above and below it are
// that surface's, as the road's own sharing of unchanged tiles relies on.
struct GifKeptSurface {
    TImage shape;    // w, h, pitch, attrib
    int32_t top;     // the first row kept
    int32_t rows;    // the rows kept from there
    bool fromBefore; // the other rows are those of the place's surface a frame before
};

struct GifKept {
    TImageAni head;     // geometry only; pTiles unused
    int64_t entries;
    uint8_t* fresh; // per entry: 1 for a surface first held there
    int64_t surfaces;
    GifKeptSurface* bands; // per distinct surface
    uint8_t* pixels;       // their kept rows one after the other
    const uint8_t* file;
    size_t fileSize;
};

void FreeGifKept(GifKept** kept)
{
    if (!kept || !*kept)
        return;
    std::free(*kept);
    *kept = nullptr;
}

namespace {

// The rows of a surface, 0 for one without rows.
size_t SurfaceRows(const TImage& t) { return size_t(t.h > 0 && t.pitch > 0 ? t.h : 0); }

// The band of rows of surface t, the entry of place (c, r) in a frame that
// changed `change` from the frame before, outside which it shows what prev,
// the place's surface in the frame before, shows: the rows the frame's
// changed rectangles cross; every row without prev, for another shape, or
// when the frame's colours changed.
GifKeptSurface BandOf(const TImage* t, const TImage* prev, const FrameChange* change, const TImageAni& rec, int c,
                      int r)
{
    GifKeptSurface k{};
    k.shape = *t;
    const int rows = int(SurfaceRows(*t));
    k.top = 0;
    k.rows = rows;
    if (!prev || !change || change->colours || prev->w != t->w || prev->h != t->h || prev->pitch != t->pitch ||
        prev->attrib != t->attrib || !rows)
        return k;
    Rect area;
    area.x0 = c * rec.nTileWidth;
    area.y0 = r * rec.nTileHeight;
    area.x1 = rec.nWidth - area.x0 < rec.nTileWidth ? rec.nWidth : area.x0 + rec.nTileWidth;
    area.y1 = rec.nHeight - area.y0 < rec.nTileHeight ? rec.nHeight : area.y0 + rec.nTileHeight;
    int top = rows, end = 0;
    for (const Rect& changed : change->changed) {
        const Rect part = Intersect(area, changed);
        if (changed.Empty() || part.Empty())
            continue;
        top = part.y0 - area.y0 < top ? part.y0 - area.y0 : top;
        end = part.y1 - area.y0 > end ? part.y1 - area.y0 : end;
    }
    end = end < rows ? end : rows;
    k.fromBefore = true;
    k.top = top < end ? top : 0;
    k.rows = top < end ? end - top : 0;
    return k;
}

// Null too when the record and the kept copy together would hold more than
// the file's budget (the copy is made while the record is held, and the
// record is made again while the copy is), or the kept rows more than
// kGifKeptLimit.
GifKept* KeepGifAni(const TImageAni* rec, const FrameChange* changes, const GifFileBytes& file)
{
    const uint64_t budget = GifBudgetOfFile(file.Size());
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    const int64_t perFrame = int64_t(rec->nCols) * rec->nRows;
    TImage* const* tiles = TImageAniTiles(rec);
    // What the record holds (as ImageAniBytes counts it), the distinct
    // surfaces and their bands, in one pass.
    const size_t head = offsetof(TImageAni, pTiles) + size_t(n > 0 ? n : 0) * sizeof(TImage*);
    uint64_t recordBytes = head > sizeof(TImageAni) ? head : sizeof(TImageAni);
    int64_t surfaces = 0, room = 0;
    GifKeptSurface* bands = nullptr;
    uint64_t bytes = 0;
    for (int64_t i = 0; i < n; ++i) {
        const TImage* t = tiles[i];
        if (t && i >= perFrame && t == tiles[i - perFrame])
            continue;
        if (surfaces == room) {
            room = room ? 2 * room : 64;
            auto* more = static_cast<GifKeptSurface*>(std::realloc(bands, size_t(room) * sizeof(GifKeptSurface)));
            if (!more)
                t = nullptr;
            else
                bands = more;
        }
        if (!t) {
            std::free(bands);
            return nullptr;
        }
        const int64_t place = perFrame > 0 ? i % perFrame : 0;
        const GifKeptSurface band =
            BandOf(t, i >= perFrame ? tiles[i - perFrame] : nullptr, changes ? changes + i / perFrame : nullptr,
                   *rec, int(place % rec->nCols), int(place / rec->nCols));
        const uint64_t pitch = uint64_t(t->pitch > 0 ? t->pitch : 0);
        recordBytes += sizeof(TImage) + uint64_t(SurfaceRows(*t)) * pitch;
        bytes += uint64_t(band.rows) * pitch;
        bands[surfaces++] = band;
        if (bytes > kGifKeptLimit) {
            std::free(bands);
            return nullptr;
        }
    }
    const uint64_t held = recordBytes + 2 * uint64_t(file.Size()) + sizeof(GifKept) +
                          uint64_t(rec->nFrames) * sizeof(FrameChange);
    if (held > budget) {
        std::free(bands);
        return nullptr;
    }
    const uint64_t bandBytes = uint64_t(surfaces) * sizeof(GifKeptSurface);
    // (The head is counted in held already.)
    const uint64_t keptBytes = sizeof(GifKept) + bandBytes + bytes + file.Size() + uint64_t(n);
    if (keptBytes - sizeof(GifKept) > budget - held) {
        std::free(bands);
        return nullptr;
    }
    // One block: the head, the bands (aligned after the head), the rows,
    // the file and the entries' marks.
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(keptBytes)));
    if (!block) {
        std::free(bands);
        return nullptr;
    }
    auto* kept = reinterpret_cast<GifKept*>(block);
    *kept = GifKept{};
    kept->head = *rec;
    kept->entries = n;
    kept->surfaces = surfaces;
    kept->bands = reinterpret_cast<GifKeptSurface*>(block + sizeof(GifKept));
    static_assert(sizeof(GifKept) % alignof(GifKeptSurface) == 0, "the bands follow the head aligned");
    if (surfaces)
        std::memcpy(kept->bands, bands, size_t(bandBytes));
    std::free(bands);
    kept->pixels = block + sizeof(GifKept) + size_t(bandBytes);
    uint8_t* fileCopy = kept->pixels + size_t(bytes);
    kept->fileSize = file.Size();
    if (file.Size())
        std::memcpy(fileCopy, file.Data(), file.Size());
    kept->file = fileCopy;
    kept->fresh = fileCopy + file.Size();
    uint8_t* at = kept->pixels;
    int64_t s = 0;
    for (int64_t i = 0; i < n; ++i) {
        kept->fresh[i] = !(i >= perFrame && tiles[i] == tiles[i - perFrame]);
        if (!kept->fresh[i])
            continue;
        const GifKeptSurface& k = kept->bands[s++];
        const size_t pitch = size_t(k.shape.pitch > 0 ? k.shape.pitch : 0);
        const size_t band = size_t(k.rows) * pitch;
        if (band)
            std::memcpy(at, TImagePixels(tiles[i]) + size_t(k.top) * pitch, band);
        at += band;
    }
    return kept;
}

// The kept record made again through the Display: null when a surface
// cannot be made (what was made is destroyed, as the road does) or comes
// back in another shape (*shaped is then false).
TImageAni* RemakeGifAni(const GifKept& kept, bool* shaped)
{
    *shaped = true;
    const TImageAni& g = kept.head;
    TImageAni* rec = CreateImageAni(g.nTileWidth, g.nTileHeight, g.nWidth, g.nHeight, g.nFrames);
    if (!rec)
        return nullptr;
    const int64_t perFrame = int64_t(g.nCols) * g.nRows;
    TImage** tiles = TImageAniTiles(rec);
    const uint8_t* at = kept.pixels;
    int64_t s = 0;
    for (int64_t i = 0; i < kept.entries; ++i) {
        if (!kept.fresh[i]) {
            tiles[i] = tiles[i - perFrame];
            continue;
        }
        const GifKeptSurface& k = kept.bands[s++];
        const TImage& shape = k.shape;
        TImage* tile = CreateImage(shape.w, shape.h, shape.attrib);
        if (!tile || tile->w != shape.w || tile->h != shape.h || tile->pitch != shape.pitch) {
            *shaped = tile == nullptr;
            tiles[i] = tile;
            DestroyWorkingImageAni(&rec);
            return nullptr;
        }
        tiles[i] = tile;
        const size_t pitch = size_t(shape.pitch > 0 ? shape.pitch : 0);
        uint8_t* rows = TImagePixels(tile);
        if (k.fromBefore) {
            // The rows outside the band from the place's surface a frame
            // before, made already with the same shape.
            const uint8_t* before = TImagePixels(tiles[i - perFrame]);
            const size_t below = size_t(k.top + k.rows) * pitch;
            if (k.top)
                std::memcpy(rows, before, size_t(k.top) * pitch);
            if (SurfaceRows(shape) * pitch > below)
                std::memcpy(rows + below, before + below, SurfaceRows(shape) * pitch - below);
        }
        const size_t band = size_t(k.rows) * pitch;
        if (band)
            std::memcpy(rows + size_t(k.top) * pitch, at, band);
        at += band;
    }
    return rec;
}

} // namespace

TImageAni* LoadGifAniKeeping(const char* path, GifKept** kept)
{
    *kept = nullptr;
    const GifFileBytes file(path);
    if (!file.Data())
        return nullptr;
    // LoadGifAniBytes(file, GifTiles::kShared, 0), with what each frame changed.
    TileWriter writer(file.Size(), GifBudgetOfFile(file.Size()), GifTiles::kShared, nullptr);
    writer.KeepChanges();
    if (WalkGif(file.Data(), file.Size(), &writer) != kGifOk)
        return nullptr;
    TImageAni* rec = writer.Take();
    FrameChange* changes = writer.TakeChanges();
    if (rec)
        *kept = KeepGifAni(rec, changes, file);
    std::free(changes);
    return rec;
}

TImageAni* LoadGifAniFromKept(const char* path, const GifKept* kept)
{
    const GifFileBytes file(path);
    if (!kept || !file.Data() || file.Size() != kept->fileSize ||
        (file.Size() && std::memcmp(file.Data(), kept->file, file.Size()) != 0))
        return LoadGifAniBytes(file, GifTiles::kShared, 0);
    bool shaped = true;
    TImageAni* rec = RemakeGifAni(*kept, &shaped);
    // A Display that now gives surfaces of another shape gets the road's.
    return rec || shaped ? rec : LoadGifAniBytes(file, GifTiles::kShared, 0);
}

TImageAni* LoadStaticGifAniMemory(const uint8_t* data, size_t size)
{
    StaticWriter writer(size);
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
    const GifFileBytes file(path);
    return file.Data() ? LoadStaticGifAniMemory(file.Data(), file.Size()) : nullptr;
}
