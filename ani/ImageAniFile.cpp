// Animation records and the ".gsa" file: create, destroy, recognise, load
// (whole, or the tiles under a rectangle of frame 0) and save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ani/ImageAni.h"
#include "ani/TileGrid.h"
#include "host/HostModules.h"
#include "platform/KeptScratch.h"
#include "platform/Platform.h"
#include "surface/ImageSurface.h"

namespace {

struct AniHead {
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t width;
    int32_t height;
    int32_t frames;
};

int32_t Le32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

void PutLe32(uint8_t* p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

// Reads the 36-byte head at the stream's position; false unless it was read
// whole and carries CopyRight and "IANI".
bool ReadHead(IVFileStream* file, AniHead* head)
{
    uint8_t raw[kAniHeadSize];
    if (!file->Read(raw, kAniHeadSize) || std::memcmp(raw, kAniCopyRight, 4) != 0 ||
        std::memcmp(raw + 4, kAniFileKind, 4) != 0)
        return false;
    head->tileWidth = Le32(raw + 16);
    head->tileHeight = Le32(raw + 20);
    head->width = Le32(raw + 24);
    head->height = Le32(raw + 28);
    head->frames = Le32(raw + 32);
    return true;
}

TImageAni* CreateFromHead(const AniHead& h)
{
    return CreateImageAni(h.tileWidth, h.tileHeight, h.width, h.height, h.frames);
}

using tilegrid::TileCount;

// Whether the tiles a head describes, over all frames, number at most
// `limit`, decided before a record of that size is allocated: a 36-byte head
// can ask for billions of tile pointers. A head that CreateImageAni refuses
// passes, since it makes no record anyway.
bool HeadTilesAtMost(const AniHead& h, long long limit)
{
    if (h.tileWidth <= 0 || h.tileHeight <= 0 || h.frames < 0)
        return true;
    const long long cols = tilegrid::TilesAcross(h.width, h.tileWidth);
    const long long rows = tilegrid::TilesAcross(h.height, h.tileHeight);
    if (cols <= 0 || rows <= 0 || h.frames == 0)
        return true;
    if (cols > limit || rows > limit || h.frames > limit)
        return false;
    return cols * rows <= limit / h.frames; // both factors at most limit < 2^31
}


// The merge copies pixel rows of every tile into one surface per frame, so
// every tile must be a direct-format surface of the head's tile size with the
// first tile's format and pitch; anything else keeps the record tiled.
bool CanMerge(const TImageAni* rec)
{
    TImage* const* tiles = TImageAniTiles(rec);
    const long long n = TileCount(rec);
    if (n <= 0)
        return false;
    const TImage* f = tiles[0];
    if (!IsDirectAttrib(f->attrib))
        return false;
    if (f->w != rec->nTileWidth || f->h != rec->nTileHeight || f->pitch < f->w * AttribUnitBytes(f->attrib))
        return false;
    for (long long t = 1; t < n; ++t) {
        const TImage* s = tiles[t];
        if (s->w != f->w || s->h != f->h || s->attrib != f->attrib || s->pitch != f->pitch)
            return false;
    }
    return true;
}

// One surface per frame from the tiles of a record that CanMerge accepted;
// the tiled record unchanged when the merged record cannot be made.
TImageAni* MergeTiles(TImageAni* tiled)
{
    TImage* const* tiles = TImageAniTiles(tiled);
    const TImage* f = tiles[0];
    const long long W = static_cast<long long>(f->w) * tiled->nCols;
    const long long H = static_cast<long long>(f->h) * tiled->nRows;
    const long long pitch = static_cast<long long>(f->pitch) * tiled->nCols;
    if (W > INT32_MAX || H > INT32_MAX || pitch > INT32_MAX)
        return tiled;
    TImageAni* merged = CreateImageAni(int(W), int(H), tiled->nWidth, tiled->nHeight, tiled->nFrames);
    if (!merged)
        return tiled;
    const int tileH = tiled->nTileHeight;
    for (int i = 0; i < tiled->nFrames; ++i) {
        TImage* s = CreateImage(int(W), int(H), f->attrib);
        // The rows are written with the tiles' pitch; a surface whose own
        // rows are shorter would be overrun.
        if (s && s->pitch < pitch)
            DestroyImage(&s);
        if (!s)
            continue;
        s->w = int(W);
        s->h = int(H);
        s->attrib = f->attrib;
        s->pitch = int(pitch);
        s->nUseCount = f->nUseCount;
        s->dwState = f->dwState;
        uint8_t* dst = TImagePixels(s);
        TImage* const* frame = tiles + size_t(i) * tiled->nRows * tiled->nCols;
        for (long long y = 0; y < H; ++y) {
            TImage* const* row = frame + size_t(y / tileH) * tiled->nCols;
            const size_t line = size_t(y % tileH) * size_t(f->pitch);
            for (int c = 0; c < tiled->nCols; ++c) {
                std::memcpy(dst, TImagePixels(row[c]) + line, size_t(f->pitch));
                dst += f->pitch;
            }
        }
        TImageAniTiles(merged)[i] = s;
    }
    DestroyImageAni(&tiled);
    return merged;
}

// Destroys every surface of a tile table once, however many entries hold
// it. An entry equal to the entry at its place in the frame before is that
// surface again (how the GIF road shares a tile between frames); the others
// go through a set of the surfaces destroyed, so that a surface a caller
// put in two entries is destroyed once too.
void DestroyTiles(TImage* const* tiles, int64_t n, int64_t perFrame)
{
    auto repeated = [&](int64_t t) { return t >= perFrame && perFrame > 0 && tiles[t - perFrame] == tiles[t]; };
    size_t distinct = 0;
    for (int64_t t = 0; t < n; ++t)
        distinct += tiles[t] && !repeated(t);
    size_t slots = 16;
    while (slots < 2 * distinct)
        slots <<= 1;
    uintptr_t* set = distinct > 1 ? static_cast<uintptr_t*>(std::calloc(slots, sizeof(uintptr_t))) : nullptr;
    for (int64_t t = 0; t < n; ++t) {
        TImage* s = tiles[t];
        if (!s || repeated(t))
            continue;
        if (set) {
            const uintptr_t key = reinterpret_cast<uintptr_t>(s);
            size_t k = size_t((key >> 4) * 0x9E3779B97F4A7C15ull) & (slots - 1);
            while (set[k] && set[k] != key)
                k = (k + 1) & (slots - 1);
            if (set[k])
                continue; // destroyed already
            set[k] = key;
        }
        // (Without memory for the set, the surfaces the GIF road shares are
        // still destroyed once.)
        DestroyImage(&s);
    }
    if (set) // a free of null is still a call into the heap on Windows
        std::free(set);
}

// The bytes of a record of n tile entries.
size_t RecordBytes(size_t n)
{
    const size_t bytes = offsetof(TImageAni, pTiles) + n * sizeof(TImage*);
    return bytes < sizeof(TImageAni) ? sizeof(TImageAni) : bytes;
}

// Frees a record's block: a small one is kept for the next record
// (platform/KeptScratch.h), so that a small load costs no heap calls for it.
// Its size follows from its grid as CreateImageAni made it.
void FreeRecord(TImageAni* rec)
{
    const int64_t n = TileCount(rec);
    if (uint64_t(n) <= platform::kKeptSmallBytes / sizeof(TImage*) &&
        RecordBytes(size_t(n)) <= platform::kKeptSmallBytes)
        platform::GiveSmall(rec, RecordBytes(size_t(n)));
    else
        std::free(rec);
}

} // namespace

RM2_API TImageAni* RM2_CALL CreateImageAni(int tileWidth, int tileHeight, int width, int height, int frames)
{
    if (tileWidth <= 0 || tileHeight <= 0)
        return nullptr;
    const long long cols = tilegrid::TilesAcross(width, tileWidth);
    const long long rows = tilegrid::TilesAcross(height, tileHeight);
    if (cols < 0 || rows < 0 || frames < 0)
        return nullptr;
    // Entries are addressed with int arithmetic by every user of the record.
    if (cols > INT32_MAX || rows > INT32_MAX || (cols && rows && cols * rows > INT32_MAX / (frames ? frames : 1)))
        return nullptr;
    const size_t n = size_t(cols * rows * frames);
    if (n > (SIZE_MAX - offsetof(TImageAni, pTiles)) / sizeof(TImage*))
        return nullptr;
    const size_t bytes = RecordBytes(n);
    TImageAni* rec = static_cast<TImageAni*>(bytes <= platform::kKeptSmallBytes ? platform::TakeSmallZeroed(bytes)
                                                                                : std::calloc(1, bytes));
    if (!rec)
        return nullptr;
    rec->nTileWidth = tileWidth;
    rec->nTileHeight = tileHeight;
    rec->nWidth = width;
    rec->nHeight = height;
    rec->nCols = int(cols);
    rec->nRows = int(rows);
    rec->nFrames = frames;
    return rec;
}

RM2_API void RM2_CALL DestroyImageAni(TImageAni** pp)
{
    if (!pp)
        return;
    TImageAni* rec = *pp;
    if (rec) {
        DestroyTiles(TImageAniTiles(rec), TileCount(rec), int64_t(rec->nCols) * rec->nRows);
        FreeRecord(rec);
    }
    *pp = nullptr;
}

void DestroyWorkingImageAni(TImageAni** pp)
{
    if (!pp)
        return;
    TImageAni* rec = *pp;
    if (rec) {
        TImage* const* tiles = TImageAniTiles(rec);
        const int64_t n = TileCount(rec), perFrame = int64_t(rec->nCols) * rec->nRows;
        // The surfaces in the order DestroyImageAni gives them back: a
        // surface met again is always the entry a frame before.
        for (int64_t t = 0; t < n; ++t) {
            TImage* s = tiles[t];
            if (s && !(t >= perFrame && perFrame > 0 && tiles[t - perFrame] == s))
                DestroyImage(&s);
        }
        FreeRecord(rec);
    }
    *pp = nullptr;
}

size_t ImageAniBytes(const TImageAni* rec)
{
    if (!rec)
        return 0;
    const int64_t n = TileCount(rec), perFrame = int64_t(rec->nCols) * rec->nRows;
    const size_t head = offsetof(TImageAni, pTiles) + size_t(n > 0 ? n : 0) * sizeof(TImage*);
    uint64_t bytes = head > sizeof(TImageAni) ? head : sizeof(TImageAni);
    TImage* const* tiles = TImageAniTiles(rec);
    for (int64_t t = 0; t < n; ++t) {
        const TImage* s = tiles[t];
        // A working record's shared surface stands at its place in consecutive frames.
        if (!s || (t >= perFrame && perFrame > 0 && tiles[t - perFrame] == s))
            continue;
        bytes += sizeof(TImage) + (s->h > 0 && s->pitch > 0 ? uint64_t(s->h) * uint64_t(s->pitch) : 0);
    }
    return bytes > SIZE_MAX ? SIZE_MAX : size_t(bytes);
}

bool SharesImageAniTile(const TImageAni* rec, int64_t index)
{
    const int64_t n = TileCount(rec), perFrame = int64_t(rec->nCols) * rec->nRows;
    if (index < 0 || index >= n || perFrame <= 0)
        return false;
    TImage* const* tiles = TImageAniTiles(rec);
    const TImage* s = tiles[index];
    if (!s)
        return false;
    for (int64_t t = index % perFrame; t < n; t += perFrame)
        if (t != index && tiles[t] == s)
            return true;
    return false;
}

void ReplaceImageAniTile(TImageAni* rec, int64_t index, TImage* surface)
{
    if (index < 0 || index >= TileCount(rec))
        return;
    TImage** tiles = TImageAniTiles(rec);
    TImage* old = tiles[index];
    if (old && !SharesImageAniTile(rec, index))
        DestroyImage(&old);
    tiles[index] = surface;
}

bool UnshareImageAniTile(TImageAni* rec, int64_t index)
{
    if (!SharesImageAniTile(rec, index))
        return true;
    TImage* copy = DuplicateImage(TImageAniTiles(rec)[index]);
    if (!copy)
        return false;
    TImageAniTiles(rec)[index] = copy;
    return true;
}

bool AniNameEndsWith(const char* path, const char* tail)
{
    const size_t n = std::strlen(path);
    return n >= 5 && std::strcmp(path + n - 4, tail) == 0;
}

bool AniHeadWithinLimits(int tileWidth, int tileHeight, int width, int height, int frames)
{
    return frames <= kAniMaxFrames && HeadTilesAtMost({tileWidth, tileHeight, width, height, frames}, kAniMaxTiles);
}

RM2_API int RM2_CALL IsImageAniFile(const char* path)
{
    IVFileStream* file = OpenVFile(path, "rb");
    if (!file)
        return 0;
    AniHead head;
    const bool ok = ReadHead(file, &head);
    file->Close();
    return ok ? 1 : 0;
}

TImageAni* LoadImageAniStream(IVFileStream* file)
{
    AniHead head;
    if (!file || !ReadHead(file, &head))
        return nullptr;
    if (!AniHeadWithinLimits(head.tileWidth, head.tileHeight, head.width, head.height, head.frames))
        return nullptr;
    TImageAni* rec = CreateFromHead(head);
    if (!rec)
        return nullptr;
    TImage** tiles = TImageAniTiles(rec);
    const long long n = TileCount(rec);
    for (long long t = 0; t < n; ++t) {
        TImage* s = nullptr;
        if (!NakedReadImageV(&s, file, true) || !s ||
            !TImageFormatChangeInLib(&s, s->attrib == kAttribDXT1 ? kAttrib1555 : kAttrib8888)) {
            if (s)
                DestroyImage(&s);
            DestroyImageAni(&rec);
            return nullptr;
        }
        tiles[t] = s;
    }
    return rec;
}

TImageAni* LoadGsaAni(const char* path)
{
    if (!path || !AniNameEndsWith(path, ".gsa"))
        return nullptr;
    IVFileStream* file = OpenVFile(path, "rb");
    if (!file)
        return nullptr;
    TImageAni* rec = LoadImageAniStream(file);
    file->Close();
    if (!rec || (rec->nCols <= 1 && rec->nRows <= 1) || !CanMerge(rec))
        return rec;
    return MergeTiles(rec);
}

RM2_API TImageAni* RM2_CALL LoadImageAniEx(IVFileStream* file, TImageAni* rec, int x, int y, int w, int h)
{
    if (!file)
        return nullptr;
    file->Seek(0, kVSeekSet);
    AniHead head;
    if (!ReadHead(file, &head))
        return nullptr;
    if (!rec || rec->nTileWidth <= 0 || rec->nTileHeight <= 0) {
        // Every tile of every frame takes at least a naked head in the file,
        // so a record the file cannot fill is not made.
        const long long size = file->GetSize();
        if (size < kAniHeadSize || !HeadTilesAtMost(head, (size - kAniHeadSize) / 16))
            return nullptr;
        return CreateFromHead(head);
    }

    const long long n = tilegrid::Frame0Tiles(rec);
    const tilegrid::TileRange range = tilegrid::TileRangeOf(rec->nTileWidth, rec->nTileHeight, x, y, w, h);
    if (n <= 0 || range.c1 < range.c0 || range.r1 < range.r0)
        return rec;

    // The stride of every tile comes from the first one; all of frame 0 must
    // lie inside the file before anything is read.
    uint8_t raw[16];
    file->Seek(kAniHeadSize, kVSeekSet);
    if (!file->Read(raw, 16))
        return nullptr;
    const long long tileH = Le32(raw + 4);
    const long long tilePitch = Le32(raw + 8);
    if (tileH < 0 || tilePitch < 0)
        return nullptr;
    const long long stride = 16 + tileH * tilePitch;
    const long long size = file->GetSize();
    if (stride > size || n > (size - kAniHeadSize) / stride)
        return nullptr;

    TImage** tiles = TImageAniTiles(rec);
    bool read = true;
    tilegrid::VisitTiles(rec->nCols, n, range, [&](int64_t t) {
        if (tiles[t])
            return true;
        TImage* s = nullptr;
        file->Seek(int(kAniHeadSize + t * stride), kVSeekSet);
        read = NakedReadImageV(&s, file, true) != 0;
        if (read)
            tiles[t] = s;
        return read;
    });
    return read ? rec : nullptr;
}

RM2_API int RM2_CALL SaveImageAni(const char* path, const TImageAni* rec)
{
    if (!path || !rec)
        return 0;
    // Written beside the target and put in place in one step: a failed write
    // or close leaves an existing file as it was.
    platform::AtomicSave save(path);
    FILE* file = save.File();
    if (!file)
        return 0;
    uint8_t raw[kAniHeadSize];
    std::memcpy(raw, kAniCopyRight, 4);
    std::memcpy(raw + 4, kAniFileKind, 4);
    PutLe32(raw + 8, kAniVersion);
    PutLe32(raw + 12, kAniHeadSize);
    PutLe32(raw + 16, rec->nTileWidth);
    PutLe32(raw + 20, rec->nTileHeight);
    PutLe32(raw + 24, rec->nWidth);
    PutLe32(raw + 28, rec->nHeight);
    PutLe32(raw + 32, rec->nFrames);
    std::fwrite(raw, 1, kAniHeadSize, file);
    TImage* const* tiles = TImageAniTiles(rec);
    const long long n = TileCount(rec);
    for (long long t = 0; t < n; ++t) {
        if (!tiles[t]) {
            // An absent tile ends the file after the tiles before it, and
            // that file is kept; only a failed write costs nothing.
            if (save.Close())
                save.Commit();
            return 0;
        }
        NakedWriteImage(tiles[t], file);
    }
    return save.Close() && save.Commit() ? 1 : 0;
}
