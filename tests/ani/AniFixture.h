// The fixture of the animation tests: the reference Display and a VFile over
// a temporary folder installed as the library's own, the client log kept in
// that folder, and writers for ".gsa" files and naked surface streams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/AniGifWriter.h"
#include "support/FoundationTempDir.h"
#include "support/GsaWriter.h"
#include "HostModules.h"
#include "ResourceModule2.h"
#include "gif/Gif.h"
#include "frame/Diagnostics.h"
#include "refhost/RefHost.h"

namespace anitest {

using gsafile::Put32;

inline std::string GsaHead(int tileW, int tileH, int width, int height, int frames)
{
    return gsafile::Head(tileW, tileH, width, height, frames);
}

// A naked surface stream: the head and h x pitch bytes from `pixel(i)` for
// byte i of the rows.
template <class Fn>
std::string Naked(int w, int h, int pitch, int attrib, Fn pixelByte)
{
    std::string rows;
    for (int i = 0; i < h * pitch; ++i)
        rows.push_back(char(pixelByte(i)));
    return gsafile::Naked(w, h, pitch, attrib, rows);
}

// An 8888 tile whose 32-bit pixels are `base` + 16 x row + column.
inline std::string Tile8888(int w, int h, uint32_t base)
{
    std::string rows;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Put32(&rows, int32_t(base + 16u * y + x));
    return gsafile::Naked(w, h, w * 4, kAttrib8888, rows);
}

inline uint32_t Pixel32(const TImage* s, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, TImagePixels(s) + size_t(y) * s->pitch + size_t(x) * 4, 4);
    return v;
}

inline uint16_t Pixel16(const TImage* s, int x, int y)
{
    uint16_t v;
    std::memcpy(&v, TImagePixels(s) + size_t(y) * s->pitch + size_t(x) * 2, 2);
    return v;
}

// The shared GIF corpus beside the source tree ("" when RM2_SOURCE_DIR is
// not set or the folder is absent: the caller skips) and its ".gif" files,
// sorted.
inline std::filesystem::path CorpusDir()
{
    const char* source = std::getenv("RM2_SOURCE_DIR");
    if (!source)
        return {};
    const std::filesystem::path dir = std::filesystem::path(source) / ".." / "shared" / "corpus" / "gif";
    return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

// Why CorpusDir is empty, naming the folder looked for: the skip message.
inline std::string CorpusAbsent()
{
    const char* source = std::getenv("RM2_SOURCE_DIR");
    if (!source)
        return "the shared GIF corpus (../shared/corpus/gif beside the checkout) is not looked for: RM2_SOURCE_DIR "
               "is not set";
    return "the shared GIF corpus is absent: no folder " +
           (std::filesystem::path(source) / ".." / "shared" / "corpus" / "gif").lexically_normal().string();
}

inline std::vector<std::filesystem::path> CorpusGifs(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".gif")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string ReadFileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLibDisplay(&display);
        SetLibVFile(&vfile);
        ASSERT_TRUE(OpenClientLog((dir / "client.log").c_str()));
    }
    void TearDown() override
    {
        CloseClientLog();
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        // Every test destroys what it made: anything left is a leak of the
        // code under test.
        EXPECT_EQ(display.LiveSurfaces(), 0);
        EXPECT_EQ(vfile.OpenStreams(), 0);
    }

    // Writes the bytes as `name` in the folder; the name is what VFile takes.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        dir.Write(name, bytes);
        return name;
    }

    TempDir dir;
    refhost::RefDisplay display;
    refhost::RefVFile vfile{dir.Path().string()};
};

// Fields 1-7 of a record, compared in one go.
struct Geometry {
    int tileW, tileH, w, h, cols, rows, frames;
    bool operator==(const Geometry& o) const
    {
        return tileW == o.tileW && tileH == o.tileH && w == o.w && h == o.h && cols == o.cols && rows == o.rows &&
               frames == o.frames;
    }
};
inline void PrintTo(const Geometry& g, std::ostream* os)
{
    *os << "tile " << g.tileW << "x" << g.tileH << ", " << g.w << "x" << g.h << ", " << g.cols << " cols, " << g.rows
        << " rows, " << g.frames << " frames";
}
inline Geometry GeometryOf(const TImageAni* r)
{
    return {r->nTileWidth, r->nTileHeight, r->nWidth, r->nHeight, r->nCols, r->nRows, r->nFrames};
}

// Owns a record for the length of a test.
struct AniHolder {
    TImageAni* rec = nullptr;
    AniHolder() = default;
    explicit AniHolder(TImageAni* r) : rec(r) {}
    ~AniHolder() { DestroyImageAni(&rec); }
    AniHolder(const AniHolder&) = delete;
    AniHolder& operator=(const AniHolder&) = delete;
    TImageAni* operator->() const { return rec; }
    TImage* Tile(int t) const { return TImageAniTiles(rec)[t]; }
};

} // namespace anitest
