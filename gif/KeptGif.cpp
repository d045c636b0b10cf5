// The pictures of a GIF road's working record kept aside without their
// surfaces, and the record made again from them.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gif/RoadFrames.h"
#include "host/HostModules.h"
#include "surface/ImageSurface.h"

using gif::FileBytes;
using gif::FrameChange;
using gif::Intersect;
using gif::LoadGifAniBytes;
using gif::Rect;

// A working record without its surfaces: the record's geometry, which
// distinct surface each entry holds (a new one, in entry order, or the one
// of its place in the frame before), each distinct surface's shape and the
// rows it needs, and the file's bytes; all in one block. A surface of the
// shape of the one at its place in the frame before keeps only the band of
// rows its frame's changed rectangles cross (none when they miss it), widened
// when the frame's colours changed to the rows that differ from that
// surface's: the rows above and below it are that surface's, as the road's
// own sharing of unchanged tiles relies on. A surface the road made as a copy
// of that surface with the changed rectangles written over it keeps only the
// bytes of those rows that the rectangles cross, whatever the colours did.
struct GifKeptSurface {
    TImage shape;    // w, h, pitch, attrib
    int32_t top;     // the first row kept
    int32_t rows;    // the rows kept from there
    int32_t left;    // the first byte kept of each of those rows
    int32_t width;   // the bytes kept from there, the whole pitch but in a copied surface
    bool fromBefore; // the other bytes are those of the place's surface a frame before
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

// The first of rows [from, to) where a and b (rows of `pitch` bytes)
// differ, `to` when none does. memcmp ends at the first difference, so
// halving a range that differs costs little beyond the equal halves.
int FirstDifferentRow(const uint8_t* a, const uint8_t* b, size_t pitch, int from, int to)
{
    if (from >= to || std::memcmp(a + size_t(from) * pitch, b + size_t(from) * pitch, size_t(to - from) * pitch) == 0)
        return to;
    // Rows [from, to) differ somewhere: narrow from above while the rows
    // at the start are equal.
    while (to - from > 1) {
        const int mid = from + (to - from) / 2;
        if (std::memcmp(a + size_t(from) * pitch, b + size_t(from) * pitch, size_t(mid - from) * pitch) != 0)
            to = mid;
        else
            from = mid;
    }
    return from;
}

// One past the last of rows [from, to) where a and b differ; `none` when
// none does.
int LastDifferentRow(const uint8_t* a, const uint8_t* b, size_t pitch, int from, int to, int none)
{
    if (from >= to || std::memcmp(a + size_t(from) * pitch, b + size_t(from) * pitch, size_t(to - from) * pitch) == 0)
        return none;
    // Rows [from, to) differ somewhere: narrow from below while the rows
    // at the end are equal.
    while (to - from > 1) {
        const int mid = from + (to - from) / 2;
        if (std::memcmp(a + size_t(mid) * pitch, b + size_t(mid) * pitch, size_t(to - mid) * pitch) != 0)
            from = mid;
        else
            to = mid;
    }
    return to;
}

// The band of rows of surface t, the entry of place (c, r) in a frame that
// changed `change` from the frame before, outside which it shows what prev,
// the place's surface in the frame before, shows: the rows the frame's
// changed rectangles cross, and when the frame's colours changed, every row
// between the first and the last that differ from prev's; every row without
// prev or for another shape. A `copied` surface (prev's bytes with the
// changed rectangles written over them) keeps the bytes of the band the
// rectangles cross.
GifKeptSurface BandOf(const TImage* t, const TImage* prev, const FrameChange* change, bool copied,
                      const TImageAni& rec, int c, int r)
{
    GifKeptSurface k{};
    k.shape = *t;
    const int rows = int(SurfaceRows(*t));
    const int32_t pitch32 = t->pitch > 0 ? t->pitch : 0;
    k.top = 0;
    k.rows = rows;
    k.left = 0;
    k.width = pitch32;
    if (!prev || !change || prev->w != t->w || prev->h != t->h || prev->pitch != t->pitch ||
        prev->attrib != t->attrib || !rows)
        return k;
    Rect area;
    area.x0 = c * rec.nTileWidth;
    area.y0 = r * rec.nTileHeight;
    area.x1 = rec.nWidth - area.x0 < rec.nTileWidth ? rec.nWidth : area.x0 + rec.nTileWidth;
    area.y1 = rec.nHeight - area.y0 < rec.nTileHeight ? rec.nHeight : area.y0 + rec.nTileHeight;
    int top = rows, end = 0;
    int x0 = pitch32, x1 = 0; // bytes
    for (const Rect& changed : change->changed) {
        const Rect part = Intersect(area, changed);
        if (changed.Empty() || part.Empty())
            continue;
        top = part.y0 - area.y0 < top ? part.y0 - area.y0 : top;
        end = part.y1 - area.y0 > end ? part.y1 - area.y0 : end;
        x0 = 2 * (part.x0 - area.x0) < x0 ? 2 * (part.x0 - area.x0) : x0;
        x1 = 2 * (part.x1 - area.x0) > x1 ? 2 * (part.x1 - area.x0) : x1;
    }
    end = end < rows ? end : rows;
    x1 = x1 < pitch32 ? x1 : pitch32;
    if (top >= end || x0 >= x1) {
        top = rows;
        end = 0;
    }
    if (copied) {
        k.fromBefore = true;
        k.top = top < end ? top : 0;
        k.rows = top < end ? end - top : 0;
        k.left = top < end ? x0 : 0;
        k.width = top < end ? x1 - x0 : pitch32;
        return k;
    }
    if (change->colours) {
        // A changed table entry may show anywhere: the rows outside the
        // rectangles' band that differ from prev's widen it.
        const size_t pitch = size_t(t->pitch);
        const uint8_t* now = TImagePixels(t);
        const uint8_t* was = TImagePixels(prev);
        top = FirstDifferentRow(now, was, pitch, 0, top);
        end = LastDifferentRow(now, was, pitch, end > top ? end : top, rows, end);
    }
    k.fromBefore = true;
    k.top = top < end ? top : 0;
    k.rows = top < end ? end - top : 0;
    return k;
}

// The distinct surfaces of a working record and the band each keeps, with
// what the record holds (as ImageAniBytes counts it) and the rows kept.
struct KeptPlan {
    GifKeptSurface* bands = nullptr; // malloc'd, `surfaces` of them
    int64_t surfaces = 0;
    uint64_t recordBytes = 0;
    uint64_t bytes = 0;
    ~KeptPlan() { std::free(bands); }
};

// The plan in one pass over the entries; false for an entry without a
// surface, a failed allocation, or kept rows over kGifKeptLimit.
bool PlanBands(const TImageAni* rec, const FrameChange* changes, const uint8_t* copied, KeptPlan* plan)
{
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    const int64_t perFrame = int64_t(rec->nCols) * rec->nRows;
    TImage* const* tiles = TImageAniTiles(rec);
    const size_t head = offsetof(TImageAni, pTiles) + size_t(n > 0 ? n : 0) * sizeof(TImage*);
    plan->recordBytes = head > sizeof(TImageAni) ? head : sizeof(TImageAni);
    int64_t room = 0;
    for (int64_t i = 0; i < n; ++i) {
        const TImage* t = tiles[i];
        if (t && i >= perFrame && t == tiles[i - perFrame])
            continue;
        if (plan->surfaces == room) {
            room = room ? 2 * room : 64;
            auto* more =
                static_cast<GifKeptSurface*>(std::realloc(plan->bands, size_t(room) * sizeof(GifKeptSurface)));
            if (!more)
                return false;
            plan->bands = more;
        }
        if (!t)
            return false;
        const int64_t place = perFrame > 0 ? i % perFrame : 0;
        const GifKeptSurface band =
            BandOf(t, i >= perFrame ? tiles[i - perFrame] : nullptr, changes ? changes + i / perFrame : nullptr,
                   copied && copied[i], *rec, int(place % rec->nCols), int(place / rec->nCols));
        const uint64_t pitch = uint64_t(t->pitch > 0 ? t->pitch : 0);
        plan->recordBytes += sizeof(TImage) + uint64_t(SurfaceRows(*t)) * pitch;
        plan->bytes += uint64_t(band.rows) * uint64_t(band.width);
        plan->bands[plan->surfaces++] = band;
        if (plan->bytes > kGifKeptLimit)
            return false;
    }
    return true;
}

// The kept copy in one block of keptBytes: the head, the bands (aligned
// after the head), the rows, the file and the entries' marks.
GifKept* FillKept(const TImageAni* rec, const KeptPlan& plan, const FileBytes& file, uint64_t keptBytes)
{
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    const int64_t perFrame = int64_t(rec->nCols) * rec->nRows;
    TImage* const* tiles = TImageAniTiles(rec);
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(keptBytes)));
    if (!block)
        return nullptr;
    auto* kept = reinterpret_cast<GifKept*>(block);
    *kept = GifKept{};
    kept->head = *rec;
    kept->entries = n;
    kept->surfaces = plan.surfaces;
    kept->bands = reinterpret_cast<GifKeptSurface*>(block + sizeof(GifKept));
    static_assert(sizeof(GifKept) % alignof(GifKeptSurface) == 0, "the bands follow the head aligned");
    const size_t bandBytes = size_t(plan.surfaces) * sizeof(GifKeptSurface);
    if (plan.surfaces)
        std::memcpy(kept->bands, plan.bands, bandBytes);
    kept->pixels = block + sizeof(GifKept) + bandBytes;
    uint8_t* fileCopy = kept->pixels + size_t(plan.bytes);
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
        const size_t width = size_t(k.width);
        const uint8_t* from = TImagePixels(tiles[i]) + size_t(k.top) * pitch + size_t(k.left);
        if (width == pitch) {
            if (k.rows)
                std::memcpy(at, from, size_t(k.rows) * pitch);
        } else {
            for (int32_t y = 0; y < k.rows; ++y)
                std::memcpy(at + size_t(y) * width, from + size_t(y) * pitch, width);
        }
        at += size_t(k.rows) * width;
    }
    return kept;
}

// Null too when the record and the kept copy together would hold more than
// the file's budget (the copy is made while the record is held, and the
// record is made again while the copy is), or the kept rows more than
// kGifKeptLimit.
GifKept* KeepGifAni(const TImageAni* rec, const FrameChange* changes, const uint8_t* copied, const FileBytes& file)
{
    KeptPlan plan;
    if (!PlanBands(rec, changes, copied, &plan))
        return nullptr;
    const uint64_t budget = GifBudgetOfFile(file.Size());
    const int64_t entries = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    const uint64_t held = plan.recordBytes + 2 * uint64_t(file.Size()) + sizeof(GifKept) +
                          uint64_t(rec->nFrames) * sizeof(FrameChange) + (copied ? uint64_t(entries) : 0);
    if (held > budget)
        return nullptr;
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    const uint64_t bandBytes = uint64_t(plan.surfaces) * sizeof(GifKeptSurface);
    // (The head is counted in held already.)
    const uint64_t keptBytes = sizeof(GifKept) + bandBytes + plan.bytes + file.Size() + uint64_t(n);
    if (keptBytes - sizeof(GifKept) > budget - held)
        return nullptr;
    return FillKept(rec, plan, file, keptBytes);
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
        const size_t width = size_t(k.width);
        if (k.fromBefore) {
            // The bytes outside the band from the place's surface a frame
            // before, made already with the same shape: the rows above and
            // below it, and the band's own rows where it is narrower.
            const uint8_t* before = TImagePixels(tiles[i - perFrame]);
            const size_t top = width == pitch ? size_t(k.top) * pitch : 0;
            const size_t below = width == pitch ? size_t(k.top + k.rows) * pitch : 0;
            if (top)
                std::memcpy(rows, before, top);
            if (SurfaceRows(shape) * pitch > below)
                std::memcpy(rows + below, before + below, SurfaceRows(shape) * pitch - below);
        }
        uint8_t* to = rows + size_t(k.top) * pitch + size_t(k.left);
        if (width == pitch) {
            if (k.rows)
                std::memcpy(to, at, size_t(k.rows) * pitch);
        } else {
            for (int32_t y = 0; y < k.rows; ++y)
                std::memcpy(to + size_t(y) * pitch, at + size_t(y) * width, width);
        }
        at += size_t(k.rows) * width;
    }
    return rec;
}

} // namespace

TImageAni* LoadGifAniKeeping(const char* path, GifKept** kept)
{
    *kept = nullptr;
    const FileBytes file(path);
    // LoadGifAniBytes(file, GifTiles::kShared, 0), with what each frame changed.
    FrameChange* changes = nullptr;
    uint8_t* copied = nullptr;
    TImageAni* rec = LoadGifAniBytes(file, GifTiles::kShared, 0, &changes, &copied);
    if (rec)
        *kept = KeepGifAni(rec, changes, copied, file);
    std::free(changes);
    std::free(copied);
    return rec;
}

TImageAni* LoadGifAniFromKept(const char* path, const GifKept* kept)
{
    const FileBytes file(path);
    if (!kept || !file.Data() || file.Size() != kept->fileSize ||
        (file.Size() && std::memcmp(file.Data(), kept->file, file.Size()) != 0))
        return LoadGifAniBytes(file, GifTiles::kShared, 0);
    bool shaped = true;
    TImageAni* rec = RemakeGifAni(*kept, &shaped);
    // A Display that now gives surfaces of another shape gets the road's.
    return rec || shaped ? rec : LoadGifAniBytes(file, GifTiles::kShared, 0);
}
