// Records a caller receives from the GIF road own one surface per entry:
// what hosts do with them (replace a tile, take tiles out, write into one)
// leaves every other entry whole. On the animations of the shared corpus;
// the reference Display stops the program on a second or foreign
// DestroySurface.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "PathImageFixture.h"
#include "support/Win32Compat.h"

namespace fs = std::filesystem;
using namespace pathimage_test;

namespace {

// The animations (more than one image) of the corpus folders "real" and
// "made"; empty when the corpus is absent.
std::vector<fs::path> CorpusAnimations()
{
    std::vector<fs::path> files;
    const char* source = std::getenv("RM2_SOURCE_DIR");
    if (!source)
        return files;
    const fs::path dir = fs::path(source) / ".." / "shared" / "corpus" / "gif";
    for (const char* folder : {"real", "made"}) {
        if (!fs::is_directory(dir / folder))
            continue;
        for (const auto& entry : fs::directory_iterator(dir / folder))
            if (entry.path().extension() == ".gif")
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A surface's picture, row by row without the padding of its pitch.
std::vector<uint8_t> Picture(const TImage* s)
{
    std::vector<uint8_t> out;
    const size_t row = size_t(s->w) * 2;
    for (int y = 0; y < s->h; ++y) {
        const uint8_t* at = TImagePixels(s) + size_t(y) * size_t(s->pitch);
        out.insert(out.end(), at, at + row);
    }
    return out;
}

std::vector<std::vector<uint8_t>> Pictures(const TImageAni* rec)
{
    std::vector<std::vector<uint8_t>> out;
    const int64_t n = int64_t(rec->nCols) * rec->nRows * rec->nFrames;
    for (int64_t t = 0; t < n; ++t)
        out.push_back(TImageAniTiles(rec)[t] ? Picture(TImageAniTiles(rec)[t]) : std::vector<uint8_t>());
    return out;
}

class OwnedTilesTest : public PathImageTest {
protected:
    void SetUp() override
    {
        PathImageTest::SetUp();
        // The byte factory's temporary files go into this test's own folder:
        // their names come from buffer addresses, which test programs
        // running side by side may share.
        const char* old = std::getenv(portable::kTempDirVariable);
        hadTmpDir = old != nullptr;
        oldTmpDir = old ? old : "";
        portable::SetEnvironment(portable::kTempDirVariable, dir.Path().string().c_str());
        for (const fs::path& p : CorpusAnimations()) {
            // (The truncated file of the corpus loads on no road.)
            TImageAni* rec = LoadImageAni(WriteFile(p.filename().string(), ReadBytes(p)).c_str());
            if (rec && rec->nFrames > 1)
                animations.push_back(p);
            DestroyImageAni(&rec);
        }
        if (animations.empty())
            GTEST_SKIP() << "the GIF corpus ../shared/corpus/gif (real, made) is absent or RM2_SOURCE_DIR is not set";
    }
    void TearDown() override
    {
        portable::SetEnvironment(portable::kTempDirVariable, hadTmpDir ? oldTmpDir.c_str() : nullptr);
        PathImageTest::TearDown();
    }
    std::string PathOf(const fs::path& p) { return dir / p.filename().string(); }

    // The records a caller reaches: LoadImageAni's, and the kept record
    // (GetAnimation) of the two factories that keep one. `image` is the
    // image that owns a kept record (null for LoadImageAni).
    struct Source {
        const char* name;
        TImageAni* (*load)(OwnedTilesTest*, const fs::path&, IImage** image);
    };
    static std::vector<Source> Sources()
    {
        return {
            {"LoadImageAni",
             [](OwnedTilesTest* t, const fs::path& p, IImage** image) {
                 *image = nullptr;
                 return LoadImageAni(t->PathOf(p).c_str());
             }},
            {"kept record of CreateIImageByPath",
             [](OwnedTilesTest* t, const fs::path& p, IImage** image) {
                 *image = CreateIImageByPath(&t->display, t->PathOf(p).c_str(), 0, 0, 1);
                 return *image ? (*image)->GetAnimation() : nullptr;
             }},
            {"kept record of CreateIImageByData",
             [](OwnedTilesTest* t, const fs::path& p, IImage** image) {
                 t->bytes = ReadBytes(p);
                 *image = CreateIImageByData(&t->display, t->bytes.data(), int(t->bytes.size()), 0, 1);
                 return *image ? (*image)->GetAnimation() : nullptr;
             }},
        };
    }

    std::vector<fs::path> animations;
    std::string bytes;
    bool hadTmpDir = false;
    std::string oldTmpDir;
};

TEST_F(OwnedTilesTest, AReplacedTileLeavesTheNextFrameWhole)
{
    // Every tile of every odd frame destroyed and replaced by a new surface:
    // the even frames keep their pictures, and DestroyImageAni destroys what
    // the record holds then, each surface once.
    for (const fs::path& p : animations) {
        SCOPED_TRACE(p.filename().string());
        TImageAni* rec = LoadImageAni(PathOf(p).c_str());
        ASSERT_NE(rec, nullptr);
        const auto before = Pictures(rec);
        const int per = rec->nCols * rec->nRows;
        TImage** tiles = TImageAniTiles(rec);
        for (int f = 1; f < rec->nFrames; f += 2)
            for (int i = 0; i < per; ++i) {
                TImage*& tile = tiles[f * per + i];
                const int w = tile->w, h = tile->h;
                DestroyImage(&tile);
                tile = CreateImage(w, h, kAttrib4444);
                ASSERT_NE(tile, nullptr);
            }
        for (int f = 0; f < rec->nFrames; f += 2)
            for (int i = 0; i < per; ++i)
                ASSERT_EQ(Picture(tiles[f * per + i]), before[size_t(f * per + i)]) << "frame " << f << ", tile " << i;
        DestroyImageAni(&rec);
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }
}

TEST_F(OwnedTilesTest, TilesTakenOutOutliveTheRecord)
{
    for (const Source& source : Sources())
        for (const fs::path& p : animations) {
            SCOPED_TRACE(std::string(source.name) + ": " + p.filename().string());
            IImage* image = nullptr;
            TImageAni* rec = source.load(this, p, &image);
            if (!rec && image)
                image->Release();
            ASSERT_NE(rec, nullptr);
            const auto before = Pictures(rec);
            const int per = rec->nCols * rec->nRows;
            // The host takes frame 0's tiles: keeps the pointers, nulls the entries.
            std::vector<TImage*> taken(TImageAniTiles(rec), TImageAniTiles(rec) + per);
            std::fill(TImageAniTiles(rec), TImageAniTiles(rec) + per, nullptr);
            if (!image) {
                // The record goes; the taken tiles are still the host's.
                DestroyImageAni(&rec);
                for (int i = 0; i < per; ++i) {
                    EXPECT_EQ(Picture(taken[size_t(i)]), before[size_t(i)]) << "tile " << i;
                    DestroyImage(&taken[size_t(i)]);
                }
            } else {
                // The host frees what it took, then shows the record's
                // frames: the handles of the later frames get their own
                // pictures, and the image's release destroys the rest.
                for (TImage*& tile : taken)
                    DestroyImage(&tile);
                image->SetFrames(rec);
                const CImage* im = static_cast<CImage*>(image);
                ASSERT_EQ(im->Handles().size(), before.size());
                for (size_t t = size_t(per); t < before.size(); ++t) {
                    int w = 0, h = 0, attrib = -1;
                    const std::vector<uint8_t>* shown = display.HandlePixels(im->Handles()[t], &w, &h, &attrib);
                    ASSERT_NE(shown, nullptr) << "entry " << t;
                    ASSERT_EQ(*shown, before[t]) << "entry " << t;
                }
                image->Release();
            }
            EXPECT_EQ(display.LiveSurfaces(), 0);
        }
}

TEST_F(OwnedTilesTest, WritingIntoATileChangesThatFrameOnly)
{
    // Into every tile of every even frame: ClearImage, BltImage of another
    // surface, or bytes written straight into the rows. The odd frames keep
    // their pictures.
    for (const Source& source : Sources())
        for (const fs::path& p : animations) {
            SCOPED_TRACE(std::string(source.name) + ": " + p.filename().string());
            IImage* image = nullptr;
            TImageAni* rec = source.load(this, p, &image);
            if (!rec && image)
                image->Release();
            ASSERT_NE(rec, nullptr);
            const auto before = Pictures(rec);
            const int per = rec->nCols * rec->nRows;
            TImage** tiles = TImageAniTiles(rec);
            TImage* stamp = CreateImage(rec->nTileWidth, rec->nTileHeight, kAttrib4444);
            ASSERT_NE(stamp, nullptr);
            std::memset(TImagePixels(stamp), 0x5A, size_t(stamp->h) * size_t(stamp->pitch));
            for (int f = 0; f < rec->nFrames; f += 2)
                for (int i = 0; i < per; ++i) {
                    TImage* tile = tiles[f * per + i];
                    switch ((f / 2 + i) % 3) {
                    case 0:
                        ClearImage(tile);
                        break;
                    case 1:
                        BltImage(tile, 0, 0, stamp);
                        break;
                    default:
                        std::memset(TImagePixels(tile), 0xA5, size_t(tile->h) * size_t(tile->pitch));
                    }
                }
            DestroyImage(&stamp);
            for (int f = 1; f < rec->nFrames; f += 2)
                for (int i = 0; i < per; ++i)
                    ASSERT_EQ(Picture(tiles[f * per + i]), before[size_t(f * per + i)])
                        << "frame " << f << ", tile " << i;
            if (image)
                image->Release();
            else
                DestroyImageAni(&rec);
            EXPECT_EQ(display.LiveSurfaces(), 0);
        }
}

} // namespace
