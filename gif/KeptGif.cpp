// The pictures of a GIF road's working record kept aside without their
// surfaces, and the record made again from them.
#include <cstdlib>
#include <cstring>

#include "gif/RoadFrames.h"
#include "host/HostModules.h"
#include "surface/ImageSurface.h"

// A working record without its surfaces: the record's geometry, which
// distinct surface each entry holds (a new one, in entry order, or the one
// of its place in the frame before), each distinct surface's shape and
// bytes, and the file's bytes.
struct GifKept {
    TImageAni head;     // geometry only; pTiles unused
    int64_t entries;
    uint8_t* fresh;     // per entry: 1 for a surface first held there
    int64_t surfaces;
    TImage* shapes;     // per distinct surface: its head (w, h, pitch, attrib)
    uint8_t* pixels;    // their rows one after the other
    uint8_t* file;
    size_t fileSize;
};

void FreeGifKept(GifKept** kept)
{
    if (!kept || !*kept)
        return;
    std::free((*kept)->fresh);
    std::free((*kept)->shapes);
    std::free((*kept)->pixels);
    std::free((*kept)->file);
    std::free(*kept);
    *kept = nullptr;
}

namespace {

// Null too when the record and the kept copy together would hold more than
// the file's budget (the copy is made while the record is held, and the
// record is made again while the copy is).
GifKept* KeepGifAni(const TImageAni* rec, const gif::FileBytes& file)
{
    const uint64_t budget = GifBudgetOfFile(file.Size());
    const uint64_t held = uint64_t(ImageAniBytes(rec)) + 2 * uint64_t(file.Size()) + sizeof(GifKept);
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    const int64_t perFrame = int64_t(rec->nCols) * rec->nRows;
    TImage* const* tiles = TImageAniTiles(rec);
    int64_t surfaces = 0;
    uint64_t bytes = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!tiles[i])
            return nullptr;
        if (i >= perFrame && tiles[i] == tiles[i - perFrame])
            continue;
        ++surfaces;
        bytes += uint64_t(tiles[i]->h > 0 && tiles[i]->pitch > 0 ? tiles[i]->h : 0) * uint64_t(tiles[i]->pitch);
        if (bytes > kGifKeptLimit)
            return nullptr;
    }
    const uint64_t keptBytes = bytes + uint64_t(n) + uint64_t(surfaces) * sizeof(TImage) + file.Size();
    if (held > budget || keptBytes > budget - held)
        return nullptr;
    auto* kept = static_cast<GifKept*>(std::calloc(1, sizeof(GifKept)));
    if (!kept)
        return nullptr;
    kept->head = *rec;
    kept->entries = n;
    kept->surfaces = surfaces;
    kept->fileSize = file.Size();
    kept->fresh = static_cast<uint8_t*>(std::malloc(size_t(n) + 1));
    kept->shapes = static_cast<TImage*>(std::malloc(size_t(surfaces) * sizeof(TImage) + 1));
    kept->pixels = static_cast<uint8_t*>(std::malloc(size_t(bytes) + 1));
    kept->file = static_cast<uint8_t*>(std::malloc(file.Size() + 1));
    if (!kept->fresh || !kept->shapes || !kept->pixels || !kept->file) {
        FreeGifKept(&kept);
        return nullptr;
    }
    if (file.Size())
        std::memcpy(kept->file, file.Data(), file.Size());
    uint8_t* at = kept->pixels;
    int64_t s = 0;
    for (int64_t i = 0; i < n; ++i) {
        kept->fresh[i] = !(i >= perFrame && tiles[i] == tiles[i - perFrame]);
        if (!kept->fresh[i])
            continue;
        const TImage* t = tiles[i];
        kept->shapes[s++] = *t;
        const size_t rows = size_t(t->h > 0 && t->pitch > 0 ? t->h : 0) * size_t(t->pitch);
        if (rows)
            std::memcpy(at, TImagePixels(t), rows);
        at += rows;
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
        const TImage& shape = kept.shapes[s++];
        TImage* tile = CreateImage(shape.w, shape.h, shape.attrib);
        if (!tile || tile->w != shape.w || tile->h != shape.h || tile->pitch != shape.pitch) {
            *shaped = tile == nullptr;
            tiles[i] = tile;
            DestroyImageAni(&rec);
            return nullptr;
        }
        tiles[i] = tile;
        const size_t rows = size_t(shape.h > 0 && shape.pitch > 0 ? shape.h : 0) * size_t(shape.pitch);
        if (rows)
            std::memcpy(TImagePixels(tile), at, rows);
        at += rows;
    }
    return rec;
}

} // namespace

TImageAni* LoadGifAniKeeping(const char* path, GifKept** kept)
{
    *kept = nullptr;
    const gif::FileBytes file(path);
    TImageAni* rec = gif::LoadGifAniBytes(file, GifTiles::kShared, 0);
    if (rec)
        *kept = KeepGifAni(rec, file);
    return rec;
}

TImageAni* LoadGifAniFromKept(const char* path, const GifKept* kept)
{
    const gif::FileBytes file(path);
    if (!kept || !file.Data() || file.Size() != kept->fileSize ||
        (file.Size() && std::memcmp(file.Data(), kept->file, file.Size()) != 0))
        return gif::LoadGifAniBytes(file, GifTiles::kShared, 0);
    bool shaped = true;
    TImageAni* rec = RemakeGifAni(*kept, &shaped);
    // A Display that now gives surfaces of another shape gets the road's.
    return rec || shaped ? rec : gif::LoadGifAniBytes(file, GifTiles::kShared, 0);
}
