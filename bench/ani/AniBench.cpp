// The GIF roads beside their peers, in one run (medians of interleaved
// rounds), per file and in total:
//   path      CreateIImageByPath of the file, its first Draw and Release,
//             what the game does for a GIF on screen;
//   ani       LoadImageAni, every entry a surface of its own;
//   giflib    DGifSlurp, then the game's composing rules on an index canvas
//             and a table per frame into the same 4444 tiles;
//   wuffsT    Wuffs' LZW decoder under a plain walk of the blocks, then the
//             same composer into the same tiles;
//   canvas    Wuffs' GIF decoder into one RGBA canvas with the disposals
//             applied, no tiles: the floor of any GIF reader;
//   stb       stbi_load_gif_from_memory, each frame packed into tiles (its
//             own rules: not the same tiles, not checked);
//   floor     the library's surfaces created through the same Display and
//             filled by memcpy: the floor of a reader handing over tiles;
//   pfloor    the path image's own calls on its host alone, no decode: the
//             file opened and read through the VFile as often as the image
//             does, and its Display calls replayed in their order (surfaces
//             filled by memcpy): where it takes longer than the canvas, no
//             reader making those calls can beat the canvas.
// Every road makes its surfaces through one Display whose surfaces are plain
// heap blocks and whose handles cost nothing, and the library reads its
// files through a VFile of plain system files, as the peers do. Before a file is timed, the
// tiles of giflib and wuffsT are compared with the library's byte for byte
// (screen pixels): a file where they differ is reported and fails the run.
// Inputs: every file of the corpus folders "real", "made" and "pygif", 64 frames of
// 512 x 512, 380 frames of 472 x 298 with a deferred clear, a 600-frame
// screencast of small changed rectangles, and one-image files with 13-17 KB
// extension blocks, which the static road is timed on too. A ratio above 1
// means the library is faster. Without its corpus the program fails; without
// the Wuffs peer it does not build. The processor code in use is printed
// (RM2_CPU forces one); scripts/bench_ani_codes.sh runs a table per code.
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IImage.h"
#include "ResourceModule2.h"
#include "MemoryVFile.h"
#include "WuffsPeer.h"
#include "gif/Compose.h"
#include "gif/Gif.h"
#include "host/HostModules.h"
#include "platform/CpuFeatures.h"
#include "refhost/RefHost.h"
#include "support/AniGifWriter.h"
#include "surface/SurfaceFormat.h"

namespace fs = std::filesystem;

namespace {

// One call a path image made on the Display, for the path floor: a surface
// made (its size and kind) or destroyed, a handle made or released (of the
// n-th surface made).
struct DisplayCall {
    enum Kind { kCreate, kDestroy, kHandle, kRelease } kind;
    int w, h, attrib;
    size_t surface; // which surface made, counted from 0
};

// Surfaces as a lean host makes them: a head and rows in one heap block.
class HeapDisplay final : public refhost::RefDisplay {
public:
    // While set, every call is logged (each surface's number kept in the
    // display's own head word; a surface made before is left out).
    void Log(std::vector<DisplayCall>* to)
    {
        m_log = to;
        m_made = 0;
    }

    TImage* CreateSurface(int width, int height, int attrib) override
    {
        if (width < 0 || height < 0 || attrib < 0 || attrib > kAttribDXT5)
            return nullptr;
        const int pitch = width * kAttribFormats[attrib].unitBytes;
        auto* s = static_cast<TImage*>(std::malloc(sizeof(TImage) + size_t(pitch) * size_t(height)));
        if (!s)
            return nullptr;
        *s = TImage{};
        s->w = width;
        s->h = height;
        s->pitch = pitch;
        s->attrib = attrib;
        if (m_log) {
            m_log->push_back({DisplayCall::kCreate, width, height, attrib, m_made});
            s->dwDisplay[0] = uint32_t(++m_made);
        }
        return s;
    }
    void DestroySurface(TImage** surface) override
    {
        if (m_log && *surface && (*surface)->dwDisplay[0] != 0)
            m_log->push_back({DisplayCall::kDestroy, 0, 0, 0, (*surface)->dwDisplay[0] - size_t(1)});
        std::free(*surface);
        *surface = nullptr;
    }
    // Handles that cost nothing: the path-image road is timed, not a GPU.
    uint32_t CreateHandle(const TImage* s) override
    {
        if (m_log && s && s->dwDisplay[0] != 0)
            m_log->push_back({DisplayCall::kHandle, 0, 0, 0, s->dwDisplay[0] - size_t(1)});
        return ++m_handles;
    }
    void UpdateHandle(uint32_t, int, int, const TImage*) override {}
    void ReleaseHandle(uint32_t) override
    {
        if (m_log)
            m_log->push_back({DisplayCall::kRelease, 0, 0, 0, 0});
    }
    void DrawHandle(int, int, uint32_t, int, PixelColor) override {}
    void SetDisplayOrigin(float, float) override {}
    void SetDisplayScale(float, float) override {}
    void SetDisplayRotation(float) override {}

private:
    uint32_t m_handles = 0;
    std::vector<DisplayCall>* m_log = nullptr;
    size_t m_made = 0; // surfaces made since the log was set
};

HeapDisplay* g_display = nullptr;

// Files as a lean host opens them: a system file under the root, its size
// from the system, no look-up of other spellings, nothing read ahead (the
// peers open theirs likewise).
class PlainStream final : public IVFileStream {
public:
    PlainStream(int fd, std::string path) : m_fd(fd), m_path(std::move(path))
    {
        struct stat st;
        m_size = ::fstat(m_fd, &st) == 0 ? int(st.st_size) : 0;
    }
    bool Read(void* buffer, int length) override
    {
        if (length < 0)
            return false;
        size_t done = 0;
        while (done < size_t(length)) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size_t(length) - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        m_at += int(done);
        return done == size_t(length);
    }
    int Seek(int offset, int origin) override
    {
        const off_t to = ::lseek(m_fd, offset, origin == kVSeekCur ? SEEK_CUR : SEEK_SET);
        if (to < 0)
            return -1;
        m_at = int(to);
        return 0;
    }
    int GetSize() override { return m_size; }
    int Tell() override { return m_at; }
    std::string GetPath() override { return m_path; }
    void Close() override
    {
        ::close(m_fd);
        delete this;
    }

private:
    int m_fd;
    std::string m_path;
    int m_size = 0;
    int m_at = 0;
};

class PlainVFile final : public refhost::RefVFile {
public:
    explicit PlainVFile(const std::string& root) : RefVFile(root), m_root(root + "/") {}
    IVFileStream* Open(const char* name, int flags) override
    {
        if (!name || (flags & 2))
            return nullptr;
        const std::string path = m_root + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ++opens;
        return fd >= 0 ? new PlainStream(fd, path) : nullptr;
    }
    int opens = 0;

private:
    std::string m_root;
};

// The bytes of the file timed from memory, for giflib's reads (the library
// reads the same bytes through a bench::MemoryVFile).
std::string g_memBytes;

// The tile grid of the road for a screen.
struct Grid {
    int tw = 0, th = 0, cols = 0, rows = 0;
    explicit Grid(int W, int H)
    {
        gif::GifTileShape(W, H, &tw, &th);
        cols = tw ? (W + tw - 1) / tw : 0;
        rows = th ? (H + th - 1) / th : 0;
    }
};

// Writes one frame (pixel(x, y) gives its 4444 value) into new tiles.
template <class Pixel>
void FrameToTiles(const Grid& g, int W, int H, Pixel pixel, std::vector<TImage*>* tiles)
{
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) {
            TImage* t = g_display->CreateSurface(g.tw, g.th, kAttrib4444);
            tiles->push_back(t);
            const int x0 = c * g.tw, y0 = r * g.th;
            const int w = std::min(g.tw, W - x0), h = std::min(g.th, H - y0);
            for (int y = 0; y < h; ++y) {
                auto* dst = reinterpret_cast<uint16_t*>(TImagePixels(t) + size_t(y) * t->pitch);
                pixel(x0, y0 + y, w, dst);
            }
        }
}

void FreeTiles(std::vector<TImage*>* tiles)
{
    for (TImage*& t : *tiles)
        g_display->DestroySurface(&t);
}

uint16_t Pixel4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return uint16_t(surface::Pack4444Alpha(a) | surface::Pack4444Rgb(255 - r, 255 - g, 255 - b));
}

// One image of a file as a peer hands it to the composer below: its index
// bytes in stored row order (not de-interlaced), its table and its control.
struct PeerImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool control = false, transparentFlag = false;
    int disposal = 0;
    uint8_t transparentIndex = 0;
    const uint8_t* table = nullptr; // r, g, b
    int entries = 0;
    const uint8_t* indices = nullptr; // width x height
};

struct PeerGif {
    int W = 0, H = 0;
    uint8_t background = 0;
    std::vector<PeerImage> images;
};

// The game's composing rules over index bytes, then every frame into new
// 4444 tiles through a table per frame (the plain fast way): what giflib and
// Wuffs' LZW are given to make the library's tiles.
bool ComposeToTiles(const PeerGif& gif, std::vector<TImage*>* tiles)
{
    const int W = gif.W, H = gif.H;
    if (W <= 0 || H <= 0)
        return false;
    const Grid grid(W, H);
    std::vector<uint8_t> canvas(size_t(W) * H, gif.background), shown(canvas.size());
    for (size_t i = 0; i < gif.images.size(); ++i) {
        const PeerImage& im = gif.images[i];
        if (!im.table)
            return false;
        const bool keyed = im.control && im.transparentFlag;
        const int key = im.control ? im.transparentIndex : 0;
        uint16_t table[256];
        for (int k = 0; k < 256; ++k) {
            const uint8_t* c = k < im.entries ? im.table + 3 * k : nullptr;
            table[k] = Pixel4444(k == key ? 0 : 255, c ? c[0] : 0, c ? c[1] : 0, c ? c[2] : 0);
        }
        if (i == 0 && keyed)
            std::fill(canvas.begin(), canvas.end(), uint8_t(key));
        const int left = im.left, top = im.top;
        const int w = std::max(0, std::min(im.width, W - left));
        const int h = std::max(0, std::min(im.height, H - top));
        auto draw = [&](uint8_t* dst) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = im.indices + size_t(y) * im.width;
                uint8_t* row = dst + size_t(top + y) * W + left;
                if (!keyed)
                    std::memcpy(row, src, size_t(w));
                else
                    for (int x = 0; x < w; ++x)
                        row[x] = src[x] == key ? row[x] : src[x];
            }
        };
        const int disposal = im.control ? im.disposal : -1;
        const uint8_t* frame = canvas.data();
        if (disposal >= 0 && disposal <= 2) {
            draw(canvas.data());
        } else if (disposal == 3 || disposal < 0) {
            shown = canvas;
            draw(shown.data());
            frame = shown.data();
        }
        FrameToTiles(grid, W, H,
                     [&](int x0, int y, int n, uint16_t* dst) {
                         const uint8_t* src = frame + size_t(y) * W + x0;
                         for (int x = 0; x < n; ++x)
                             dst[x] = table[src[x]];
                     },
                     tiles);
        if (disposal == 2)
            for (int y = 0; y < h; ++y)
                std::memset(canvas.data() + size_t(top + y) * W + left, gif.background, size_t(w));
    }
    return true;
}

// The stored row of each row of an interlaced image of height rows, in the
// order giflib de-interlaces them.
std::vector<int> StoredRowOf(int height)
{
    std::vector<int> stored(size_t(std::max(height, 0)));
    int k = 0;
    for (int pass = 0; pass < 4; ++pass)
        for (int y = (int[]){0, 4, 2, 1}[pass]; y < height; y += (int[]){8, 8, 4, 2}[pass])
            stored[size_t(y)] = k++;
    return stored;
}

// giflib: DGifSlurp, the rows put back in stored order, the transparent
// index byte of the control extension whatever its flag, then the composer.
bool GiflibTiles(GifFileType* gif, std::vector<TImage*>* tiles)
{
    int error = 0;
    if (!gif)
        return false;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    PeerGif peer;
    peer.W = gif->SWidth;
    peer.H = gif->SHeight;
    peer.background = uint8_t(gif->SBackGroundColor);
    std::deque<std::vector<uint8_t>> tables, rows; // pointers into them stay valid
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        PeerImage p;
        p.left = im.ImageDesc.Left;
        p.top = im.ImageDesc.Top;
        p.width = im.ImageDesc.Width;
        p.height = im.ImageDesc.Height;
        for (int e = 0; e < im.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = im.ExtensionBlocks[e];
            if (b.Function == GRAPHICS_EXT_FUNC_CODE && b.ByteCount >= 4) {
                p.control = true;
                p.disposal = (b.Bytes[0] >> 2) & 7;
                p.transparentFlag = b.Bytes[0] & 1;
                p.transparentIndex = uint8_t(b.Bytes[3]);
            }
        }
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        if (map) {
            tables.emplace_back();
            for (int k = 0; k < map->ColorCount; ++k)
                tables.back().insert(tables.back().end(),
                                     {map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue});
            p.table = tables.back().data();
            p.entries = map->ColorCount;
        }
        p.indices = im.RasterBits;
        if (im.ImageDesc.Interlace) {
            rows.emplace_back(size_t(p.width) * p.height);
            const std::vector<int> stored = StoredRowOf(p.height);
            for (int y = 0; y < p.height; ++y)
                std::memcpy(rows.back().data() + size_t(stored[size_t(y)]) * p.width,
                            im.RasterBits + size_t(y) * p.width, size_t(p.width));
            p.indices = rows.back().data();
        }
        peer.images.push_back(p);
    }
    const bool ok = !peer.images.empty() && ComposeToTiles(peer, tiles);
    DGifCloseFile(gif, &error);
    return ok;
}

bool GiflibRoad(const std::string& path, std::vector<TImage*>* tiles)
{
    int error = 0;
    return GiflibTiles(DGifOpenFileName(path.c_str(), &error), tiles);
}

// giflib reading the file's bytes from memory.
bool GiflibMemoryRoad(const std::string&, std::vector<TImage*>* tiles)
{
    struct Cursor {
        const std::string* bytes;
        size_t at;
    };
    Cursor cursor{&g_memBytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor,
                                [](GifFileType* g, GifByteType* to, int n) {
                                    auto* c = static_cast<Cursor*>(g->UserData);
                                    const size_t k = std::min(size_t(n < 0 ? 0 : n), c->bytes->size() - c->at);
                                    std::memcpy(to, c->bytes->data() + c->at, k);
                                    c->at += k;
                                    return int(k);
                                },
                                &error);
    return GiflibTiles(gif, tiles);
}

std::string ReadBytes(const std::string& path);

// Wuffs' LZW decoder under a plain walk of the blocks (the same rules as
// the library: a truncated file ends with the images read so far, an image
// short of pixels keeps zeros), then the composer.
bool WuffsTilesRoad(const std::string& path, std::vector<TImage*>* tiles)
{
    const std::string file = ReadBytes(path);
    const auto* d = reinterpret_cast<const uint8_t*>(file.data());
    const size_t n = file.size();
    if (n < 13 || std::memcmp(d, "GIF", 3) != 0)
        return false;
    PeerGif peer;
    peer.W = d[6] | d[7] << 8;
    peer.H = d[8] | d[9] << 8;
    peer.background = d[11];
    size_t pos = 13;
    const uint8_t* global = nullptr;
    int globalEntries = 0;
    if (d[10] & 0x80) {
        globalEntries = 2 << (d[10] & 7);
        global = d + pos;
        pos += size_t(3) * globalEntries;
        if (pos > n)
            return false;
    }
    std::deque<std::vector<uint8_t>> pixels;
    std::vector<uint8_t> codes;
    PeerImage next;
    auto skip = [&]() {
        while (pos < n && d[pos] != 0)
            pos += 1 + size_t(d[pos]);
        ++pos;
    };
    while (pos < n && d[pos] != 0x3B) {
        if (d[pos] == 0x21 && pos + 1 < n) {
            if (d[pos + 1] == 0xF9 && pos + 7 < n && d[pos + 2] >= 4) {
                next.control = true;
                next.disposal = (d[pos + 3] >> 2) & 7;
                next.transparentFlag = d[pos + 3] & 1;
                next.transparentIndex = d[pos + 6];
            }
            pos += 2;
            skip();
        } else if (d[pos] == 0x2C && pos + 10 <= n) {
            PeerImage im = next;
            next = PeerImage{};
            im.left = d[pos + 1] | d[pos + 2] << 8;
            im.top = d[pos + 3] | d[pos + 4] << 8;
            im.width = d[pos + 5] | d[pos + 6] << 8;
            im.height = d[pos + 7] | d[pos + 8] << 8;
            const uint8_t flags = d[pos + 9];
            pos += 10;
            im.table = global;
            im.entries = globalEntries;
            if (flags & 0x80) {
                im.entries = 2 << (flags & 7);
                im.table = d + pos;
                pos += size_t(3) * im.entries;
            }
            if (pos >= n)
                break;
            const int minCodeSize = d[pos++];
            codes.clear();
            while (pos < n && d[pos] != 0) {
                const size_t len = std::min<size_t>(d[pos], n - pos - 1);
                codes.insert(codes.end(), d + pos + 1, d + pos + 1 + len);
                pos += 1 + size_t(d[pos]);
            }
            ++pos;
            pixels.emplace_back(size_t(im.width) * im.height, uint8_t(0));
            if (WuffsLzw(minCodeSize, codes.data(), codes.size(), pixels.back().data(), pixels.back().size()) < 0)
                return false;
            im.indices = pixels.back().data();
            peer.images.push_back(im);
        } else {
            break;
        }
    }
    return !peer.images.empty() && ComposeToTiles(peer, tiles);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stb_image's composed frames (its own rules) packed into the same tiles.
bool StbRoad(const std::string& path, std::vector<TImage*>* tiles)
{
    const std::string bytes = ReadBytes(path);
    int* delays = nullptr;
    int W, H, frames, comp;
    stbi_uc* rgba = stbi_load_gif_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                              &delays, &W, &H, &frames, &comp, 4);
    if (!rgba)
        return false;
    const Grid grid(W, H);
    for (int f = 0; f < frames; ++f) {
        const stbi_uc* frame = rgba + size_t(f) * W * H * 4;
        FrameToTiles(grid, W, H,
                     [&](int x0, int y, int n, uint16_t* dst) {
                         const stbi_uc* p = frame + (size_t(y) * W + x0) * 4;
                         for (int x = 0; x < n; ++x, p += 4)
                             dst[x] = Pixel4444(p[3], p[0], p[1], p[2]);
                     },
                     tiles);
    }
    stbi_image_free(rgba);
    std::free(delays);
    return true;
}

// The floor of any reader that hands over owned tiles: the surfaces of the
// library's record created through the same Display and filled by memcpy.
struct TileBytes {
    int w, h, attrib;
    std::string bytes;
};
std::vector<TileBytes> g_floorTiles;

bool TilesFloor(std::vector<TImage*>* tiles)
{
    for (const TileBytes& t : g_floorTiles) {
        TImage* s = g_display->CreateSurface(t.w, t.h, t.attrib);
        if (!s)
            return false;
        std::memcpy(TImagePixels(s), t.bytes.data(), t.bytes.size());
        tiles->push_back(s);
    }
    return true;
}

// The path-image road as the game runs it for a GIF on screen.
bool PathRoad(const std::string& name)
{
    IImage* image = CreateIImageByPath(g_display, name.c_str(), 0, 0, 0);
    if (!image)
        return false;
    image->Draw(0, 0, 0);
    image->Release();
    return true;
}

// The path floor: what a path image's calls on its host alone cost, with
// no decode: the file opened and read whole through the VFile as often as
// the image opens it, and the image's Display calls replayed in their
// order, each surface filled by memcpy. Where this floor alone takes
// longer than Wuffs into one canvas, no reader making those calls can be
// faster than the canvas.
struct PathCalls {
    int opens = 0;
    std::vector<DisplayCall> calls;
    std::string fill; // bytes to fill the largest surface from
};
PathCalls g_pathCalls;
PlainVFile* g_vfile = nullptr;

bool RecordPathCalls(const std::string& name)
{
    std::vector<DisplayCall> log;
    const int before = g_vfile->opens;
    g_display->Log(&log);
    const bool ok = PathRoad(name);
    g_display->Log(nullptr);
    size_t largest = 0;
    for (const DisplayCall& c : log)
        if (c.kind == DisplayCall::kCreate)
            largest = std::max(largest, size_t(c.w) * kAttribFormats[c.attrib].unitBytes * size_t(c.h));
    g_pathCalls = PathCalls{g_vfile->opens - before, std::move(log), std::string(largest, '\x5a')};
    return ok;
}

bool PathFloor(const std::string& name)
{
    for (int k = 0; k < g_pathCalls.opens; ++k) {
        IVFileStream* f = g_vfile->Open(name.c_str(), 1);
        if (!f)
            return false;
        std::string bytes(size_t(std::max(f->GetSize(), 0)), '\0');
        const bool read = f->Read(bytes.data(), int(bytes.size()));
        f->Close();
        if (!read)
            return false;
    }
    std::vector<TImage*> made;
    for (const DisplayCall& c : g_pathCalls.calls) {
        switch (c.kind) {
        case DisplayCall::kCreate: {
            TImage* t = g_display->CreateSurface(c.w, c.h, c.attrib);
            if (!t)
                return false;
            std::memcpy(TImagePixels(t), g_pathCalls.fill.data(), size_t(t->h) * size_t(t->pitch));
            made.push_back(t);
            break;
        }
        case DisplayCall::kDestroy:
            if (c.surface < made.size() && made[c.surface])
                g_display->DestroySurface(&made[c.surface]);
            break;
        case DisplayCall::kHandle:
            if (c.surface < made.size() && made[c.surface])
                g_display->CreateHandle(made[c.surface]);
            break;
        case DisplayCall::kRelease:
            g_display->ReleaseHandle(0);
            break;
        }
    }
    for (TImage*& t : made)
        if (t)
            g_display->DestroySurface(&t);
    return true;
}

bool OurRoad(const std::string& name)
{
    TImageAni* rec = LoadImageAni(name.c_str());
    if (!rec)
        return false;
    DestroyImageAni(&rec);
    return true;
}

// The tiles a road made, compared with the library's record on the screen's
// pixels: "" when they are the same, else where they first differ.
std::string SameTiles(const TImageAni* rec, const std::vector<TImage*>& tiles)
{
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    if (int64_t(tiles.size()) != n)
        return std::to_string(tiles.size()) + " tiles, the library " + std::to_string(n);
    for (int64_t i = 0; i < n; ++i) {
        const TImage* a = rec->pTiles[i];
        const TImage* b = tiles[size_t(i)];
        const int per = rec->nCols * rec->nRows;
        const int c = int(i % per) % rec->nCols, r = int(i % per) / rec->nCols;
        const int w = std::min(rec->nTileWidth, rec->nWidth - c * rec->nTileWidth);
        const int h = std::min(rec->nTileHeight, rec->nHeight - r * rec->nTileHeight);
        if (!a || !b || a->w != b->w || a->h != b->h || a->attrib != b->attrib)
            return "tile " + std::to_string(i) + " has another shape";
        for (int y = 0; y < h; ++y)
            if (std::memcmp(TImagePixels(a) + size_t(y) * a->pitch, TImagePixels(b) + size_t(y) * b->pitch,
                            size_t(w) * 2) != 0)
                return "frame " + std::to_string(i / per) + ", tile " + std::to_string(i % per) + ", row " +
                       std::to_string(y);
    }
    return "";
}

// The static road's peers: one image into a 256 x 256 scratch surface whose
// rows are then copied into a second one, as the static cache's surfaces
// are (giflib by the game's rules); Wuffs and stb_image decoding the image
// to RGBA, the floor of a one-image reader.
bool GiflibStatic(const std::string& path)
{
    std::vector<TImage*> tiles;
    unsigned char head[10] = {}; // the screen, for the tiles' places
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), 10);
    const int W = head[6] | head[7] << 8, H = head[8] | head[9] << 8;
    const bool ok = W <= 256 && H <= 256 && GiflibRoad(path, &tiles) && !tiles.empty();
    if (ok) {
        const Grid grid(W, H);
        TImage* s = g_display->CreateSurface(256, 256, kAttrib4444);
        TImage* shown = g_display->CreateSurface(256, 256, kAttrib4444);
        for (int r = 0; r < grid.rows; ++r)
            for (int c = 0; c < grid.cols; ++c) {
                const TImage* t = tiles[size_t(r * grid.cols + c)];
                const int w = std::min(grid.tw, W - c * grid.tw), h = std::min(grid.th, H - r * grid.th);
                for (int y = 0; y < h; ++y)
                    std::memcpy(TImagePixels(s) + size_t(r * grid.th + y) * s->pitch + size_t(c * grid.tw) * 2,
                                TImagePixels(t) + size_t(y) * t->pitch, size_t(w) * 2);
            }
        std::memcpy(TImagePixels(shown), TImagePixels(s), size_t(s->h) * size_t(s->pitch));
        g_display->DestroySurface(&shown);
        g_display->DestroySurface(&s);
    }
    FreeTiles(&tiles);
    return ok;
}

bool WuffsCanvasRoad(const std::string& path)
{
    const std::string bytes = ReadBytes(path);
    return WuffsCanvas(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) > 0;
}

bool StbStatic(const std::string& path)
{
    const std::string bytes = ReadBytes(path);
    int W, H, comp;
    stbi_uc* rgba =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &W, &H, &comp, 4);
    stbi_image_free(rgba);
    return rgba != nullptr;
}

bool OurStatic(const std::string& name) { return LoadStaticGifAni(name.c_str()) != nullptr; }

using Road = std::function<bool(const std::string&)>;

// A road that makes tiles, timed with their freeing.
Road Tiles(bool (*road)(const std::string&, std::vector<TImage*>*))
{
    return [road](const std::string& path) {
        std::vector<TImage*> tiles;
        const bool ok = road(path, &tiles);
        FreeTiles(&tiles);
        return ok;
    };
}

// Median seconds of one call, rounds interleaved with the other roads by
// the caller.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Input {
    std::string label; // as printed
    std::string name;  // for VFile, relative to the scratch folder
    std::string path;  // for the peers
};

// Times the roads on one input; a road that fails gives a negative time.
// The flag of a road says whether it takes the VFile name or the path.
std::vector<double> TimeRoads(const Input& in, const std::vector<std::pair<Road, bool>>& roads)
{
    std::vector<std::vector<double>> times(roads.size());
    std::vector<bool> failed(roads.size(), false);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 101; ++round) {
        for (size_t k = 0; k < roads.size(); ++k) {
            if (failed[k])
                continue;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = roads[k].first(roads[k].second ? in.name : in.path);
            const auto t1 = std::chrono::steady_clock::now();
            if (!ok)
                failed[k] = true;
            times[k].push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        if (round >= 4 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(800))
            break;
    }
    std::vector<double> medians;
    for (size_t k = 0; k < roads.size(); ++k)
        medians.push_back(failed[k] ? -1 : Median(times[k]));
    return medians;
}

std::string Ms(double t)
{
    char b[32];
    if (t < 0)
        std::snprintf(b, sizeof b, "%9s", "refused");
    else
        std::snprintf(b, sizeof b, t < 1e-2 ? "%9.4f" : "%9.3f", t * 1e3);
    return b;
}

std::string Ratio(double peer, double ours)
{
    char b[32];
    if (peer <= 0 || ours <= 0)
        std::snprintf(b, sizeof b, "%7s", "-");
    else
        std::snprintf(b, sizeof b, "%6.2fx", peer / ours);
    return b;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A long screencast: a 640 x 420 desktop, then frames that each change a
// few small rectangles (a caret, a line of text, a pointer), disposal 1.
std::string Screencast(int frames)
{
    anigif::Gif gif;
    gif.width = 640;
    gif.height = 420;
    for (int i = 0; i < 256; ++i)
        gif.globalTable.push_back({uint8_t(i), uint8_t((i * 3) & 255), uint8_t(255 - i)});
    uint32_t seed = 777;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    anigif::Image first;
    first.width = 640;
    first.height = 420;
    first.control = true;
    first.disposal = 1;
    first.minCodeSize = 8;
    first.indices.resize(640 * 420);
    for (int y = 0; y < 420; ++y)
        for (int x = 0; x < 640; ++x)
            first.indices[size_t(y) * 640 + x] = uint8_t(y < 24 ? 200 : (x / 160 + y / 105) % 4 == 0 ? 30 : 250);
    gif.images.push_back(std::move(first));
    for (int f = 1; f < frames; ++f) {
        anigif::Image im;
        im.width = uint16_t(8 + rnd(48));
        im.height = uint16_t(6 + rnd(18));
        im.left = uint16_t(rnd(640 - im.width));
        im.top = uint16_t(rnd(420 - im.height));
        im.control = true;
        im.disposal = 1;
        im.transparent = f % 3 == 0;
        im.transparentIndex = 255;
        im.minCodeSize = 8;
        im.indices.resize(size_t(im.width) * im.height);
        for (uint8_t& v : im.indices)
            v = uint8_t(rnd(4) == 0 ? 255 : 10 + rnd(6));
        gif.images.push_back(std::move(im));
    }
    return anigif::Build(gif);
}

// One image with a large extension block before it (an ICC profile in an
// application extension, or a comment), as photo tools write them.
std::string WithLargeExtension(bool icc, size_t bytes)
{
    anigif::Gif gif;
    gif.width = 200;
    gif.height = 150;
    for (int i = 0; i < 128; ++i)
        gif.globalTable.push_back({uint8_t(i * 2), uint8_t(i), uint8_t(255 - i * 2)});
    anigif::Image im;
    im.width = 200;
    im.height = 150;
    im.minCodeSize = 7;
    im.indices.resize(200 * 150);
    for (size_t i = 0; i < im.indices.size(); ++i)
        im.indices[i] = uint8_t((i % 200) / 8 + (i / 200) / 6) & 127;
    gif.images.push_back(std::move(im));
    std::string payload(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        payload[i] = char((i * 31 + 7) & 255);
    const std::string ext =
        icc ? std::string("\x21\xFF\x0B", 3) + "ICCRGBG1012" + anigif::SubBlocks(payload) : anigif::Comment(payload);
    std::string file = anigif::Build(gif);
    file.insert(13 + 3 * 128, ext);
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    // An argument keeps only the inputs whose label contains it.
    const std::string only = argc > 1 ? argv[1] : "";
    const fs::path corpus = fs::path(RM2_SOURCE_DIR) / ".." / "shared" / "corpus" / "gif";
    std::vector<fs::path> files;
    for (const char* folder : {"real", "made", "pygif"}) {
        const fs::path dir = corpus / folder;
        if (!fs::is_directory(dir)) {
            std::fprintf(stderr, "bench_ani: the corpus folder %s is missing\n", dir.string().c_str());
            return 1;
        }
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".gif")
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "bench_ani: no GIF file in %s/real, made or pygif: nothing to measure\n",
                     corpus.string().c_str());
        return 1;
    }

    // A host keeps its heap: memory freed by one round is not handed back to
    // the system and faulted in again by the next (every road would pay it).
    // (32 MiB is the largest block glibc lets come from the heap.)
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    const fs::path scratch = fs::temp_directory_path() / ("rm2-ani-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    HeapDisplay display;
    PlainVFile vfile(scratch.string());
    g_vfile = &vfile;
    g_display = &display;
    SetLibDisplay(&display);
    SetLibVFile(&vfile);
    InitializeStaticGifAni();
    std::printf("processor code: %s (RM2_CPU=%s)\n", platform::CpuCodeName(platform::CpuCodeInUse()),
                std::getenv("RM2_CPU") ? std::getenv("RM2_CPU") : "");

    std::vector<Input> inputs;
    for (const fs::path& f : files) {
        const std::string name = f.parent_path().filename().string() + "-" + f.filename().string();
        fs::copy_file(f, scratch / name, fs::copy_options::overwrite_existing);
        inputs.push_back({f.parent_path().filename().string() + "/" + f.filename().string(), name,
                          (scratch / name).string()});
    }
    const size_t corpusInputs = inputs.size();
    auto add = [&](const std::string& label, const std::string& name, const std::string& bytes) {
        WriteFile(scratch / name, bytes);
        inputs.push_back({label, name, (scratch / name).string()});
    };
    if (only.empty() || std::string("generated/").find(only) != std::string::npos || only.rfind("generated", 0) == 0) {
        std::printf("writing the generated files...\n");
        std::fflush(stdout);
        anigif::Gif gif;
        gif.width = gif.height = 512;
        for (int i = 0; i < 256; ++i)
            gif.globalTable.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
        uint32_t seed = 12345;
        for (int f = 0; f < 64; ++f) {
            // Colour bands that move by a pixel a frame, with a 160 x 160
            // patch of grain that wanders over them.
            anigif::Image image;
            image.width = image.height = 512;
            image.control = true;
            image.disposal = 1;
            image.minCodeSize = 8;
            image.indices.resize(512 * 512);
            const int px = 40 + 4 * f, py = 300 - 3 * f;
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    uint8_t v = uint8_t(((x + f) / 6 + y / 10) % 48);
                    if (x >= px && x < px + 160 && y >= py && y < py + 160) {
                        seed = seed * 1103515245u + 12345u;
                        v = uint8_t(64 + ((seed >> 16) % 24) + (x - px) / 20);
                    }
                    image.indices[size_t(y) * 512 + x] = v;
                }
            gif.images.push_back(std::move(image));
        }
        add("generated/64 frames of 512 x 512", "anim64x512.gif", anigif::Build(gif));
        add("generated/380 x 472 x 298, deferred clear", "deferred380.gif",
            anigif::NoisyAnimation(380, 472, 298, true));
        add("generated/screencast, 600 x 640 x 420", "screencast600.gif", Screencast(600));
        add("generated/static, 16 KB ICC profile", "icc16k.gif", WithLargeExtension(true, 16 * 1024));
        add("generated/static, 13 KB comment", "comment13k.gif", WithLargeExtension(false, 13 * 1024));
        add("generated/static, 17 KB comment", "comment17k.gif", WithLargeExtension(false, 17 * 1024));
    }
    if (std::none_of(inputs.begin(), inputs.end(),
                     [&](const Input& in) { return in.label.find(only) != std::string::npos; })) {
        std::fprintf(stderr, "bench_ani: no input's label contains \"%s\": nothing to measure\n", only.c_str());
        fs::remove_all(scratch);
        return 1;
    }

    // path, ani, giflib, wuffs tiles, wuffs canvas, stb_image, tiles floor, path floor
    const char* const roadNames[] = {"path", "ani", "giflib", "wuffsT", "canvas", "stb", "floor", "pfloor"};
    const std::vector<std::pair<Road, bool>> roads = {
        {PathRoad, true},           {OurRoad, true},         {Tiles(GiflibRoad), false}, {Tiles(WuffsTilesRoad), false},
        {WuffsCanvasRoad, false},   {Tiles(StbRoad), false}, {[](const std::string&) {
                                                                  std::vector<TImage*> tiles;
                                                                  const bool ok = TilesFloor(&tiles);
                                                                  FreeTiles(&tiles);
                                                                  return ok;
                                                              },
                                                              false},
        {PathFloor, true}};
    // A second argument names one road, run alone for two seconds on every
    // input the first keeps: for a profiler.
    if (argc > 2) {
        const auto name = std::find_if(std::begin(roadNames), std::end(roadNames),
                                       [&](const char* n) { return std::string(n) == argv[2]; });
        if (name == std::end(roadNames)) {
            std::fprintf(stderr, "bench_ani: no road %s\n", argv[2]);
            return 1;
        }
        const auto& road = roads[size_t(name - std::begin(roadNames))];
        for (const Input& in : inputs) {
            if (in.label.find(only) == std::string::npos)
                continue;
            TImageAni* rec = LoadImageAni(in.name.c_str()); // for the floor
            g_floorTiles.clear();
            for (int64_t t = 0; rec && t < int64_t(rec->nCols) * rec->nRows * rec->nFrames; ++t)
                g_floorTiles.push_back({rec->pTiles[t]->w, rec->pTiles[t]->h, rec->pTiles[t]->attrib,
                                        std::string(reinterpret_cast<const char*>(TImagePixels(rec->pTiles[t])),
                                                    size_t(rec->pTiles[t]->h) * rec->pTiles[t]->pitch)});
            DestroyImageAni(&rec);
            RecordPathCalls(in.name);
            long runs = 0;
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
                runs += road.first(road.second ? in.name : in.path);
            std::printf("  %s %s: %ld runs\n", argv[2], in.label.c_str(), runs);
        }
        fs::remove_all(scratch);
        return 0;
    }
    std::printf("\nGIF roads, ms (median of interleaved rounds); a ratio is the other's time over ours\n"
                "  path: CreateIImageByPath + first Draw + Release; ani: LoadImageAni (owned tiles);\n"
                "  giflib, wuffsT: the same tiles; canvas: Wuffs into one RGBA canvas; floor: the same\n"
                "  surfaces created and filled by memcpy; pfloor: the path image's VFile reads and Display\n"
                "  calls alone, replayed in their order with memcpy fills (canv/pf below 1: those calls\n"
                "  alone take longer than the canvas)\n");
    std::printf("  %-42s %9s %9s %9s %9s %9s %9s %9s %9s | %7s %7s %7s %7s %7s %7s\n", "file", "path", "ani", "giflib",
                "wuffsT", "canvas", "stb", "floor", "pfloor", "canv/pa", "wufT/an", "gifl/an", "flr/ani", "canv/an",
                "canv/pf");
    std::vector<double> total(roads.size(), 0);
    int failures = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        if (in.label.find(only) == std::string::npos)
            continue;
        // Once per file: the peers that make the same tiles make exactly the
        // library's, byte for byte, or the row is not a fair one.
        TImageAni* rec = LoadImageAni(in.name.c_str());
        if (!rec) {
            std::printf("  %-42s refused by the library\n", in.label.c_str());
            continue;
        }
        const int64_t count = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
        g_floorTiles.clear();
        for (int64_t t = 0; t < count; ++t) {
            const TImage* s = rec->pTiles[t];
            g_floorTiles.push_back({s->w, s->h, s->attrib,
                                    std::string(reinterpret_cast<const char*>(TImagePixels(s)), size_t(s->h) * s->pitch)});
        }
        std::string differs;
        for (auto peer : {std::make_pair("giflib", &GiflibRoad), std::make_pair("Wuffs", &WuffsTilesRoad)}) {
            std::vector<TImage*> tiles;
            if (peer.second(in.path, &tiles)) {
                const std::string d = SameTiles(rec, tiles);
                if (!d.empty())
                    differs += std::string(" ") + peer.first + ": " + d + ";";
            }
            FreeTiles(&tiles);
        }
        DestroyImageAni(&rec);
        RecordPathCalls(in.name);
        if (!differs.empty()) {
            // The pygif files include edge cases on which decoders rightly
            // differ (a full code table, codes past it): reported, not timed.
            const bool edge = in.label.rfind("pygif/", 0) == 0;
            std::printf("  %-42s PEER TILES DIFFER:%s%s\n", in.label.c_str(), differs.c_str(),
                        edge ? " (an edge case: not timed)" : "");
            failures += edge ? 0 : 1;
            continue;
        }
        const std::vector<double> t = TimeRoads(in, roads);
        std::string line = "  " + in.label;
        line.resize(std::max<size_t>(line.size(), 44), ' ');
        for (double v : t)
            line += " " + Ms(v);
        line += " | " + Ratio(t[4], t[0]) + " " + Ratio(t[3], t[1]) + " " + Ratio(t[2], t[1]) + " " +
                Ratio(t[6], t[1]) + " " + Ratio(t[4], t[1]) + " " + Ratio(t[4], t[7]);
        std::printf("%s\n", line.c_str());
        if (i < corpusInputs && t[0] > 0 && t[1] > 0 && t[2] > 0 && t[3] > 0 && t[4] > 0)
            for (size_t k = 0; k < t.size(); ++k)
                total[k] += std::max(t[k], 0.0);
    }
    {
        std::string line = "  corpus total (stb where it reads)";
        line.resize(44, ' ');
        for (double v : total)
            line += " " + Ms(v);
        line += " | " + Ratio(total[4], total[0]) + " " + Ratio(total[3], total[1]) + " " +
                Ratio(total[2], total[1]) + " " + Ratio(total[6], total[1]) + " " + Ratio(total[4], total[1]) + " " +
                Ratio(total[4], total[7]);
        std::printf("%s\n", line.c_str());
    }

    // The small files again with every byte in memory: what each reader
    // costs per call without the system's open, stat and read, which the
    // table above charges to both sides alike.
    {
        std::printf("\nfiles up to 64 KB read from memory, ms              ani    giflib |  gifl/an\n");
        bench::MemoryVFile memory;
        SetLibVFile(&memory);
        const std::vector<std::pair<Road, bool>> fromMemory = {{OurRoad, true}, {Tiles(GiflibMemoryRoad), false}};
        int timed = 0, atThree = 0;
        std::string below;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input& in = inputs[i];
            if (in.label.find(only) == std::string::npos || fs::file_size(in.path) > 64 * 1024)
                continue;
            g_memBytes = ReadBytes(in.path);
            memory.Add(in.name, std::vector<uint8_t>(g_memBytes.begin(), g_memBytes.end()));
            const std::vector<double> t = TimeRoads(in, fromMemory);
            memory.Clear();
            if (t[0] <= 0 || t[1] <= 0)
                continue; // refused by one side
            std::string line = "  " + in.label;
            line.resize(std::max<size_t>(line.size(), 50), ' ');
            line += " " + Ms(t[0]) + " " + Ms(t[1]) + " | " + Ratio(t[1], t[0]);
            std::printf("%s\n", line.c_str());
            ++timed;
            if (t[1] >= 3 * t[0])
                ++atThree;
            else
                below += " " + in.label;
        }
        SetLibVFile(&vfile);
        if (timed == 0 && only.empty()) {
            std::fprintf(stderr, "bench_ani: no file of 64 KB or less that both read\n");
            return 1;
        }
        std::printf("  %d of %d at 3x giflib or better%s%s\n", atThree, timed, below.empty() ? "" : "; below:",
                    below.c_str());
    }

    std::printf("\nstatic road (LoadStaticGifAni), ms           library    giflib     Wuffs       stb |  gifl/l  wuff/l   stb/l\n");
    const std::vector<std::pair<Road, bool>> statics = {
        {OurStatic, true}, {GiflibStatic, false}, {WuffsCanvasRoad, false}, {StbStatic, false}};
    std::vector<double> staticTotal(statics.size(), 0);
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].label.find(only) == std::string::npos || !OurStatic(inputs[i].name))
            continue; // more than one image, or above 256 x 256
        const std::vector<double> t = TimeRoads(inputs[i], statics);
        std::string line = "  " + inputs[i].label;
        line.resize(std::max<size_t>(line.size(), 44), ' ');
        for (double v : t)
            line += " " + Ms(v);
        line += " | " + Ratio(t[1], t[0]) + " " + Ratio(t[2], t[0]) + " " + Ratio(t[3], t[0]);
        std::printf("%s\n", line.c_str());
        for (size_t k = 0; k < t.size(); ++k)
            staticTotal[k] += std::max(t[k], 0.0);
    }
    if (staticTotal[0] > 0) {
        std::string line = "  static total";
        line.resize(44, ' ');
        for (double v : staticTotal)
            line += " " + Ms(v);
        line += " | " + Ratio(staticTotal[1], staticTotal[0]) + " " + Ratio(staticTotal[2], staticTotal[0]) + " " +
                Ratio(staticTotal[3], staticTotal[0]);
        std::printf("%s\n", line.c_str());
    }

    WuffsCanvas(nullptr, 0);
    FinalizeStaticGifAni();
    SetLibVFile(nullptr);
    SetLibDisplay(nullptr);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (failures) {
        std::fprintf(stderr, "bench_ani: %d file(s) where a peer's tiles are not the library's\n", failures);
        return 1;
    }
    return 0;
}
