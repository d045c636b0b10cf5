// The GIF road: every frame's tiles, written as the frames are composed
// (gif/RoadFrames.h).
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
// then grown by the indices of the changed rectangles that cross the place
// (gathered in one box until the set is asked for again, or the set dropped
// when they do not fit one), so that only changed pixels are scanned again;
// a look-up scans neither for the frame's own changed rectangles, which are
// written and join the box after it. In a working record, a frame whose
// table entries did not change visits only the places its rectangles cross.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ani/TileGrid.h"
#include "gif/RoadFrames.h"
#include "host/HostModules.h"
#include "surface/ImageSurface.h"

namespace gif {
namespace {

// The indices the part `area` of the frame shows, marked 1 in seen[] (a
// byte an index: plain stores, none waiting for the one before).
void MarkSeen(const Rect& area, const uint8_t* frame, int screenW, uint8_t seen[256])
{
    const int n = area.x1 - area.x0;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    for (int y = area.y0; y < area.y1; ++y) {
        const uint8_t* src = frame + size_t(y) * size_t(screenW) + size_t(area.x0);
        // The row above, seen already: eight bytes the same as those above
        // them add nothing.
        const uint8_t* above = y > area.y0 ? src - size_t(screenW) : nullptr;
        int x = 0;
        // Runs of one index, as most of a screen shows, eight bytes a step.
        for (; x + 8 <= n; x += 8) {
            uint64_t v;
            std::memcpy(&v, src + x, 8);
            if (above) {
                uint64_t a;
                std::memcpy(&a, above + x, 8);
                if (v == a)
                    continue;
            }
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
}

// seen[] as 256 bits.
void PackSeen(const uint8_t seen[256], uint64_t out[4])
{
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

// The indices the part `area` of the frame shows, as 256 bits.
void IndexSet(const Rect& area, const uint8_t* frame, int screenW, uint64_t out[4])
{
    uint8_t seen[256];
    std::memset(seen, 0, sizeof seen);
    MarkSeen(area, frame, screenW, seen);
    PackSeen(seen, out);
}

// The indices the part `area` of the frame shows outside the rectangles
// skip[0] and skip[1], as 256 bits: the area cut into bands of rows that the
// same rectangles cross, each band into the spans between them.
void IndexSetOutside(const Rect& area, const Rect skip[2], const uint8_t* frame, int screenW, uint64_t out[4])
{
    uint8_t seen[256];
    std::memset(seen, 0, sizeof seen);
    int cuts[6] = {area.y0, area.y1, area.y1, area.y1, area.y1, area.y1};
    int cutCount = 1;
    for (int k = 0; k < 2; ++k) {
        const Rect& r = skip[k];
        if (r.Empty() || r.x1 <= area.x0 || r.x0 >= area.x1)
            continue;
        for (const int y : {r.y0, r.y1})
            if (y > area.y0 && y < area.y1)
                cuts[cutCount++] = y;
    }
    cuts[cutCount++] = area.y1;
    // A few cuts: sorted by insertion.
    for (int i = 1; i < cutCount; ++i)
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) {
            const int t = cuts[j];
            cuts[j] = cuts[j - 1];
            cuts[j - 1] = t;
        }
    for (int i = 0; i + 1 < cutCount; ++i) {
        const int y0 = cuts[i], y1 = cuts[i + 1];
        if (y0 >= y1)
            continue;
        // The spans of the band's rows the rectangles take, clipped to the
        // area, the one that starts first first.
        int start[2], end[2], spans = 0;
        for (int k = 0; k < 2; ++k) {
            const Rect& r = skip[k];
            if (r.Empty() || r.y0 > y0 || r.y1 < y1 || r.x1 <= area.x0 || r.x0 >= area.x1)
                continue;
            start[spans] = r.x0 > area.x0 ? r.x0 : area.x0;
            end[spans] = r.x1 < area.x1 ? r.x1 : area.x1;
            ++spans;
        }
        if (spans == 2 && start[1] < start[0]) {
            const int s = start[0], e = end[0];
            start[0] = start[1];
            end[0] = end[1];
            start[1] = s;
            end[1] = e;
        }
        int x = area.x0; // the columns before x are seen or skipped
        for (int k = 0; k < spans; ++k) {
            if (start[k] > x)
                MarkSeen(Rect{x, y0, start[k], y1}, frame, screenW, seen);
            x = end[k] > x ? end[k] : x;
        }
        if (x < area.x1)
            MarkSeen(Rect{x, y0, area.x1, y1}, frame, screenW, seen);
    }
    PackSeen(seen, out);
}

// Whether n x size > limit, size > 0: as n > limit / size, but by one
// 32 x 32-bit product where both fit (a 64-bit division is a library call
// on a 32-bit processor).
inline bool ProductAbove(uint64_t n, uint64_t size, uint64_t limit)
{
    if (((n | size) >> 32) == 0)
        return uint64_t(uint32_t(n)) * uint32_t(size) > limit;
    return n > limit / size;
}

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
        if (m_copied)
            std::free(m_copied);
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
    // Per entry, 1 where its surface was made as a copy of its place's
    // surface a frame before with only the frame's changed rectangles
    // written over it (kept with the changes), the caller's to free.
    uint8_t* TakeCopied()
    {
        uint8_t* copied = m_copied;
        m_copied = nullptr;
        return copied;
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
        GifTileShape(W, H, &m_tileW, &m_tileH);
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
        const uint64_t fixed = 2 * uint64_t(m_fileBytes) + Canvas::Bytes(screen) +
                               (frames > 1 ? perFrame * kGifMarkBytes : 0) +
                               (recordBytes > sizeof(TImageAni) ? recordBytes : sizeof(TImageAni));
        const uint64_t sure = (m_shared ? (frames ? 1 : 0) : frames) * perFrame; // below 2^53
        if (ProductAbove(sure, m_surfaceBytes, uint64_t(1) << 62))
            return OverBudget(0);
        const uint64_t need = fixed + sure * m_surfaceBytes;
        if (need > m_budget || screen.largestHeld > m_budget - need)
            return OverBudget(need + screen.largestHeld);
        // A shared record becomes display handles, one for every entry, each
        // given its tile's picture: the host is asked to hold what the owned
        // tiles would take. That is the host's memory, not the road's, but a
        // small file must not ask for more of it than the file's budget.
        if (m_shared && ProductAbove(frames * perFrame, m_surfaceBytes, GifBudgetOfFile(m_fileBytes)))
            return OverBudget(frames * perFrame * m_surfaceBytes);
        *imageBudget = size_t(m_budget - need);
        m_held = fixed;
        m_reserve = screen.largestHeld;
        m_rec = CreateImageAni(m_tileW, m_tileH, W, H, screen.imageCount);
        if (!m_rec)
            return kGifMemory;
        // Marks are asked for from the second frame on.
        if (screen.imageCount > 1) {
            const size_t places = size_t(m_rec->nCols) * size_t(m_rec->nRows);
            m_marks = static_cast<Marks*>(std::calloc(places ? places : 1, sizeof(Marks)));
            if (!m_marks)
                return kGifMemory;
            m_irregular = places;
        }
        if (m_keepChanges) {
            m_changes = static_cast<FrameChange*>(std::calloc(frames ? size_t(frames) : 1, sizeof(FrameChange)));
            if (!m_changes)
                return kGifMemory;
            // A frame the walk does not reach changed everything.
            for (uint64_t f = 0; f < frames; ++f)
                m_changes[f].colours = true;
            // Only from the second frame on, and without it the kept
            // pictures are only larger.
            const size_t entries = size_t(frames) * size_t(m_rec->nCols) * size_t(m_rec->nRows);
            if (frames > 1)
                m_copied = static_cast<uint8_t*>(std::calloc(entries, 1));
        }
        return StartScreen(screen);
    }

private:
    // The places of one frame, each tile written, copied or kept from the
    // frame before.
    int OnFrame(int index, const Rect changed[2]) override
    {
        if (m_changes && index < m_rec->nFrames)
            m_changes[index] = FrameChange{{changed[0], changed[1]}, index == 0 || m_changedCount > 0};
        ChangeScan change;
        change.changed = changed;
        // Beyond a few changed entries nearly every tile shows one.
        // (The set of changed entries is read only then: a first frame's 256
        // are not gathered.)
        change.fewEntries = m_changedCount <= kFewEntries;
        for (int k = 0; change.fewEntries && k < m_changedCount; ++k)
            change.entries[m_changedEntries[k] >> 6] |= uint64_t(1) << (m_changedEntries[k] & 63);
        // The tile columns and rows each changed rectangle crosses.
        for (int k = 0; k < 2; ++k)
            if (!changed[k].Empty())
                change.crossed[k] = Rect{changed[k].x0 / m_tileW, changed[k].y0 / m_tileH,
                                         (changed[k].x1 - 1) / m_tileW + 1, (changed[k].y1 - 1) / m_tileH + 1};
        const int rows = m_rec->nRows, cols = m_rec->nCols;
        m_frameBase = size_t(index) * rows * cols;
        TImage** tiles = TImageAniTiles(m_rec) + size_t(index) * rows * cols;
        TImage* const* before = index > 0 ? tiles - size_t(rows) * cols : nullptr;
        if (before && m_shared && m_changedCount == 0 && m_marks && m_irregular == 0)
            return OnUnchangedColours(change, tiles, before);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const size_t at = size_t(r) * cols + c;
                const int status = WritePlace(change, r, c, before ? before[at] : nullptr, &tiles[at]);
                if (status != kGifOk)
                    return status;
            }
        }
        return kGifOk;
    }

    // What a frame changed: the rectangles (screen pixels) and the tile
    // columns and rows they cross, and the table entries as 256 bits.
    struct ChangeScan {
        const Rect* changed;
        Rect crossed[2];
        uint64_t entries[4] = {0, 0, 0, 0};
        bool fewEntries;
    };

    // A frame of a working record whose table entries are those of the
    // frame before, every place's tile of the frame before of the place's
    // shape: a place no changed rectangle crosses keeps its tile, so the
    // frame's entries start as the frame before's and only the crossed
    // places are visited, in the same order as all of them would be.
    int OnUnchangedColours(const ChangeScan& change, TImage** tiles, TImage* const* before)
    {
        const int cols = m_rec->nCols;
        std::memcpy(tiles, before, size_t(m_rec->nRows) * size_t(cols) * sizeof(TImage*));
        Rect box{0, 0, 0, 0};
        bool any = false;
        for (int k = 0; k < 2; ++k) {
            const Rect& x = change.crossed[k];
            if (change.changed[k].Empty() || x.Empty())
                continue;
            box = any ? Rect{x.x0 < box.x0 ? x.x0 : box.x0, x.y0 < box.y0 ? x.y0 : box.y0,
                             x.x1 > box.x1 ? x.x1 : box.x1, x.y1 > box.y1 ? x.y1 : box.y1}
                      : x;
            any = true;
        }
        const int r1 = box.y1 < m_rec->nRows ? box.y1 : m_rec->nRows;
        const int c1 = box.x1 < cols ? box.x1 : cols;
        for (int r = box.y0; any && r < r1; ++r) {
            for (int c = box.x0; c < c1; ++c) {
                if (!Crosses(change, 0, r, c) && !Crosses(change, 1, r, c))
                    continue;
                const size_t at = size_t(r) * cols + c;
                const int status = WritePlace(change, r, c, before[at], &tiles[at]);
                if (status != kGifOk)
                    return status;
            }
        }
        return kGifOk;
    }

    // Whether changed rectangle k crosses place (r, c).
    static bool Crosses(const ChangeScan& change, int k, int r, int c)
    {
        return r >= change.crossed[k].y0 && r < change.crossed[k].y1 && c >= change.crossed[k].x0 &&
               c < change.crossed[k].x1;
    }

    // The tile of place (r, c): `old` is the place's tile a frame before.
    int WritePlace(const ChangeScan& change, int r, int c, TImage* old, TImage** slot)
    {
        const int W = m_screen.width, H = m_screen.height;
        const size_t at = size_t(r) * m_rec->nCols + c;
        // The frame pixels of the tile's place: as many as fit in both.
        Rect area;
        area.x0 = c * m_tileW;
        area.y0 = r * m_tileH;
        area.x1 = W - area.x0 < m_tileW ? W : area.x0 + m_tileW;
        area.y1 = H - area.y0 < m_tileH ? H : area.y0 + m_tileH;
        Rect parts[2];
        int partCount = 0;
        for (int k = 0; k < 2; ++k)
            if (Crosses(change, k, r, c))
                parts[partCount++] = Intersect(area, change.changed[k]);
        const bool keep = old && OldTileShows(change, at, area);
        GrowMarks(at, parts, partCount);
        // The same pixels: in a working record the old tile stands in this
        // frame too; an entry a caller receives gets a copy.
        if (keep && partCount == 0 && m_shared) {
            *slot = old;
            return kGifOk;
        }
        TImage* tile = nullptr;
        const int status = NewTile(at, area, &tile);
        *slot = tile; // the record owns it, also when the budget stops here
        if (status != kGifOk)
            return status;
        if (keep && tile->w == old->w && tile->h == old->h && tile->pitch == old->pitch) {
            std::memcpy(TImagePixels(tile), TImagePixels(old), size_t(tile->h) * size_t(tile->pitch));
            // Two parts that overlap (an image over the one before it, say)
            // are written as their bounding box, the frame's pixels too,
            // where that box is no larger than the two.
            if (partCount == 2 && !parts[0].Empty() && !parts[1].Empty()) {
                const Rect both = Bound(parts[0], parts[1]);
                if (Area(both) <= Area(parts[0]) + Area(parts[1])) {
                    parts[0] = both;
                    partCount = 1;
                }
            }
            for (int k = 0; k < partCount; ++k)
                WriteArea(tile, area.x0, area.y0, parts[k], m_frame, W, m_colours);
            if (m_copied)
                m_copied[m_frameBase + at] = 1;
            return kGifOk;
        }
        Rect whole = area;
        whole.x1 = whole.x1 - whole.x0 > tile->w ? whole.x0 + tile->w : whole.x1;
        whole.y1 = whole.y1 - whole.y0 > tile->h ? whole.y0 + tile->h : whole.y1;
        // A tile whose rows cannot hold its pixels is not written.
        if (!whole.Empty() && tile->pitch >= 2 * (whole.x1 - whole.x0))
            WriteArea(tile, area.x0, area.y0, whole, m_frame, W, m_colours);
        return kGifOk;
    }

    // Whether the previous frame's tile at `at` shows this frame's pixels
    // outside the changed rectangles: not when the place is all inside one
    // of them, nor when it shows one of the changed entries there. The
    // place's index set tells, made from the frame when first asked for
    // (outside the changed rectangles the frame is what the old tile
    // shows, and inside them the tile is written). Whether the old tile
    // has the place's shape is kept with the marks, so that an unchanged
    // place is not looked up.
    bool OldTileShows(const ChangeScan& change, size_t at, const Rect& area)
    {
        if (!change.fewEntries || !m_marks || !m_marks[at].regular)
            return false;
        if (Contains(change.changed[0], area) || Contains(change.changed[1], area))
            return false;
        if (m_changedCount == 0)
            return true;
        Marks& marks = m_marks[at];
        // Inside the changed rectangles the frame shows what the tile will:
        // those parts are added to the set right after (GrowMarks), and the
        // question is about the pixels outside them.
        if (!marks.fresh) {
            IndexSetOutside(area, change.changed, m_frame, m_screen.width, marks.shows);
            marks.fresh = true;
        }
        FlushMarks(at, change.changed);
        return !((marks.shows[0] & change.entries[0]) | (marks.shows[1] & change.entries[1]) |
                 (marks.shows[2] & change.entries[2]) | (marks.shows[3] & change.entries[3]));
    }

    // Pixels written at place `at` add their indices to its set (which then
    // may name an index the place no longer shows: a tile is then written
    // whole when it need not be, never kept when it must not be). The parts
    // wait in one pending box, scanned when the set is next asked for: the
    // frame then shows there what the place showed since, but for the
    // frame's own changed rectangles, which are written anyway. A part that
    // would grow the box by more than its own area drops the set instead, to
    // be made again from the frame when next asked for.
    void GrowMarks(size_t at, const Rect* parts, int partCount)
    {
        if (partCount == 0 || !m_marks || !m_marks[at].fresh)
            return;
        Marks& marks = m_marks[at];
        for (int k = 0; k < partCount; ++k) {
            const Rect& part = parts[k];
            if (part.Empty())
                continue;
            Rect& box = marks.pending;
            if (box.Empty()) {
                box = part;
                continue;
            }
            const Rect both{part.x0 < box.x0 ? part.x0 : box.x0, part.y0 < box.y0 ? part.y0 : box.y0,
                            part.x1 > box.x1 ? part.x1 : box.x1, part.y1 > box.y1 ? part.y1 : box.y1};
            if (Area(both) <= Area(box) + Area(part)) {
                box = both;
                continue;
            }
            // Nothing is scanned until a frame's table entries change.
            marks.fresh = false;
            marks.pending = Rect{};
            return;
        }
    }

    // The pending box's indices into place at's set; with `skip`, but for
    // the frame's changed rectangles, whose parts of the place are added
    // as the box again before the next frame.
    void FlushMarks(size_t at, const Rect* skip = nullptr)
    {
        Rect& box = m_marks[at].pending;
        if (box.Empty())
            return;
        uint64_t added[4];
        if (skip)
            IndexSetOutside(box, skip, m_frame, m_screen.width, added);
        else
            IndexSet(box, m_frame, m_screen.width, added);
        for (int w = 0; w < 4; ++w)
            m_marks[at].shows[w] |= added[w];
        box = Rect{};
    }

    static uint64_t Area(const Rect& r) { return uint64_t(r.x1 - r.x0) * uint64_t(r.y1 - r.y0); }
    static Rect Bound(const Rect& a, const Rect& b)
    {
        return Rect{a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
                    a.y1 > b.y1 ? a.y1 : b.y1};
    }

    // A new tile for place `at`, counted against the budget with what the
    // Display really allocated.
    int NewTile(size_t at, const Rect& area, TImage** made)
    {
        if (m_held + m_surfaceBytes > m_budget - m_reserve)
            return OverBudget(m_held + m_surfaceBytes + m_reserve);
        TImage* tile = CreateImage(m_tileW, m_tileH, kAttrib4444);
        if (!tile)
            return kGifMemory;
        *made = tile;
        if (m_marks) {
            const bool regular = tile->w == m_tileW && tile->h == m_tileH && !area.Empty() &&
                                 tile->pitch >= 2 * (area.x1 - area.x0);
            if (regular != m_marks[at].regular)
                m_irregular = regular ? m_irregular - 1 : m_irregular + 1;
            m_marks[at].regular = regular;
        }
        const bool hasRows = tile->pitch > 0 && tile->h > 0;
        m_held += sizeof(TImage) + (hasRows ? uint64_t(tile->h) * uint64_t(tile->pitch) : 0);
        if (m_held > m_budget - m_reserve)
            return OverBudget(m_held + m_reserve);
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
    // pixels may show (a superset of those it shows outside the pending
    // box), once made. Counted against the budget as kGifMarkBytes a
    // position, more than a Marks takes.
    struct Marks {
        uint64_t shows[4];
        Rect pending; // written since the set was made or last grown: its indices are not in it yet
        bool fresh;
        bool regular; // the place's tile of the frame before has its shape
    };
    static_assert(sizeof(Marks) <= kGifMarkBytes, "the marks are counted at kGifMarkBytes a position");
    Marks* m_marks = nullptr;
    size_t m_irregular = 0; // places whose `regular` is false
    bool m_keepChanges = false;
    FrameChange* m_changes = nullptr;
    uint8_t* m_copied = nullptr;
    size_t m_frameBase = 0; // the first entry of the frame being written
    int m_tileW = 0, m_tileH = 0;
};

} // namespace

TImageAni* LoadGifAniBytes(const FileBytes& file, GifTiles tiles, size_t heldBeside, FrameChange** changes,
                           uint8_t** copied)
{
    if (!file.Data())
        return nullptr;
    const size_t budget = GifBudgetOfFile(file.Size());
    // Budget 0 refuses the file before anything is allocated.
    TileWriter writer(file.Size(), heldBeside < budget ? budget - heldBeside : 0, tiles, nullptr);
    if (changes)
        writer.KeepChanges();
    if (WalkGif(file.Data(), file.Size(), &writer) != kGifOk)
        return nullptr;
    if (changes) {
        *changes = writer.TakeChanges();
        if (copied)
            *copied = writer.TakeCopied();
    }
    return writer.Take();
}

} // namespace gif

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
    gif::TileWriter writer(size, budget == kGifFileBudget ? GifBudgetOfFile(size) : budget, tiles, why);
    const int result = WalkGif(data, size, &writer, why);
    if (status)
        *status = result;
    return result == kGifOk ? writer.Take() : nullptr;
}

TImageAni* LoadGifAni(const char* path, GifTiles tiles, size_t heldBeside)
{
    const gif::FileBytes file(path);
    return gif::LoadGifAniBytes(file, tiles, heldBeside);
}