// A reloadable GIF image keeps the pictures its creation decoded and makes
// its first handles from them: the host sees the same Display and VFile
// calls, in the same order and with the same pixels, as when the first use
// decodes the file again; a file changed in between is decoded anew.
#include <map>
#include <random>

#include "PathImageFixture.h"
#include "gif/Gif.h"
#include "support/AniGifWriter.h"

using namespace pathimage_test;

namespace {

// The reference Display, with a log of the surface and handle calls:
// surfaces by the order of their creation, handles with a sum of the
// surface's bytes.
class LoggingDisplay final : public refhost::RefDisplay {
public:
    TImage* CreateSurface(int width, int height, int attrib) override
    {
        TImage* s = RefDisplay::CreateSurface(width, height, attrib);
        if (s)
            serial[s] = ++made;
        log.push_back("create " + std::to_string(width) + "x" + std::to_string(height) + ":" +
                      std::to_string(attrib) + (s ? " #" + std::to_string(made) : " failed"));
        return s;
    }
    void DestroySurface(TImage** surface) override
    {
        log.push_back("destroy #" + std::to_string(serial[*surface]));
        serial.erase(*surface);
        RefDisplay::DestroySurface(surface);
    }
    uint32_t CreateHandle(const TImage* surface) override
    {
        uint64_t sum = 1469598103934665603ull;
        const size_t bytes = size_t(surface->h) * size_t(surface->pitch);
        for (size_t i = 0; i < bytes; ++i)
            sum = (sum ^ TImagePixels(surface)[i]) * 1099511628211ull;
        log.push_back("handle #" + std::to_string(serial[surface]) + " " + std::to_string(sum));
        return RefDisplay::CreateHandle(surface);
    }
    void Clear()
    {
        log.clear();
        made = 0;
    }
    std::vector<std::string> log;

private:
    std::map<const TImage*, int> serial;
    int made = 0;
};

// A few frames of small rectangles over a screen of several tiles, so that
// the working record shares surfaces between frames. Mixed: every disposal,
// frames without a control extension, local tables and transparent indices
// that change from frame to frame, so that a frame also changes where the
// previous image was and where its colours changed.
std::string Rectangles(uint32_t seed, int frames, bool mixed = false)
{
    std::mt19937 rng(seed);
    anigif::Gif gif;
    gif.width = 150;
    gif.height = 90;
    for (int i = 0; i < 8; ++i)
        gif.globalTable.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    for (int f = 0; f < frames; ++f) {
        anigif::Image image;
        image.width = uint16_t(f == 0 ? 150 : 5 + rng() % 30);
        image.height = uint16_t(f == 0 ? 90 : 5 + rng() % 20);
        image.left = uint16_t(f == 0 ? 0 : rng() % 120);
        image.top = uint16_t(f == 0 ? 0 : rng() % 70);
        image.control = true;
        image.disposal = 1;
        image.minCodeSize = 3;
        if (mixed && f > 0) {
            image.control = rng() % 5 != 0;
            image.disposal = int(rng() % 4);
            image.transparent = rng() % 2 == 0;
            image.transparentIndex = uint8_t(rng() % 8);
            if (rng() % 3 == 0)
                for (int i = 0; i < 8; ++i)
                    image.localTable.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
        }
        image.indices.resize(size_t(image.width) * image.height);
        for (uint8_t& v : image.indices)
            v = uint8_t(rng() % 8);
        gif.images.push_back(std::move(image));
    }
    return anigif::Build(gif);
}

// The same file with the first colour of its global table changed.
std::string OtherColour(std::string gif)
{
    gif[13] = char(gif[13] ^ 0x55);
    return gif;
}

class GifFirstUseTest : public PathImageTest {
protected:
    void SetUp() override
    {
        PathImageTest::SetUp();
        SetLibDisplay(&logged);
    }
    void TearDown() override
    {
        EXPECT_EQ(logged.LiveSurfaces(), 0);
        EXPECT_EQ(logged.LiveHandles(), 0);
        PathImageTest::TearDown();
    }
    LoggingDisplay logged;
};

TEST_F(GifFirstUseTest, TheHostSeesTheCallsOfASecondDecode)
{
    struct Case {
        const char* name;
        std::string bytes;
        int gray;
        std::string changedTo; // written over the file between creation and first use
    };
    const Case cases[] = {
        {"one image", GifBytes(40, 30, 1), 0, ""},
        {"shared tiles", Rectangles(3, 12), 0, ""},
        {"shared tiles, first tile gray", Rectangles(4, 12), 1, ""},
        {"every disposal, local tables, transparency", Rectangles(11, 40, true), 0, ""},
        {"the same, another draw", Rectangles(12, 40, true), 0, ""},
        {"file changed before the first use", Rectangles(5, 12), 0, Rectangles(6, 9)},
        {"file changed to the same size", Rectangles(7, 10), 0, OtherColour(Rectangles(7, 10))},
    };
    // An image of its own only for its MakeGray.
    IImage* grayMaker = CreateIImageByPath(&logged, WriteFile("gray.gif", GifBytes(2, 2, 1)).c_str(), 0, 0, 0);
    ASSERT_NE(grayMaker, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("first-use.gif", c.bytes);

        // What a creation and a first use that decodes again do.
        logged.Clear();
        const int opens = vfile.TotalOpens(), reads = vfile.TotalReads();
        // Each load turns the first tile gray as the image does.
        auto grayFirst = [&](TImageAni* r) {
            if (!c.gray)
                return;
            TImage* gray = CreateImage(r->pTiles[0]->w, r->pTiles[0]->h, kAttrib4444);
            grayMaker->MakeGray(r->pTiles[0], gray);
            ReplaceImageAniTile(r, 0, gray);
        };
        TImageAni* rec = LoadImageAniWithin(path.c_str(), GifTiles::kShared);
        ASSERT_NE(rec, nullptr);
        grayFirst(rec);
        DestroyImageAni(&rec);
        if (!c.changedTo.empty())
            WriteFile("first-use.gif", c.changedTo);
        rec = LoadImageAniWithin(path.c_str(), GifTiles::kShared);
        ASSERT_NE(rec, nullptr);
        std::vector<uint32_t> handles;
        grayFirst(rec);
        for (int64_t i = 0; i < int64_t(rec->nCols) * rec->nRows * rec->nFrames; ++i)
            handles.push_back(logged.CreateHandle(rec->pTiles[i]));
        DestroyImageAni(&rec);
        for (uint32_t h : handles)
            logged.ReleaseHandle(h);
        const std::vector<std::string> want = logged.log;
        const int wantOpens = vfile.TotalOpens() - opens, wantReads = vfile.TotalReads() - reads;

        // What the image does.
        WriteFile("first-use.gif", c.bytes);
        logged.Clear();
        const int opens2 = vfile.TotalOpens(), reads2 = vfile.TotalReads();
        IImage* image = CreateIImageByPath(&logged, path.c_str(), c.gray, 0, 0);
        ASSERT_NE(image, nullptr);
        if (!c.changedTo.empty())
            WriteFile("first-use.gif", c.changedTo);
        image->Draw(0, 0, 0);
        size_t same = 0;
        while (same < want.size() && same < logged.log.size() && want[same] == logged.log[same])
            ++same;
        EXPECT_EQ(same, want.size()) << "the first call that differs: "
                                     << (same < logged.log.size() ? logged.log[same] : "none") << " for "
                                     << (same < want.size() ? want[same] : "none");
        EXPECT_EQ(logged.log.size(), want.size());
        EXPECT_EQ(vfile.TotalOpens() - opens2, wantOpens);
        EXPECT_EQ(vfile.TotalReads() - reads2, wantReads);
        image->Release();
    }
    grayMaker->Release();
}

// Idle images drop the kept pictures with their handles: the next use
// decodes the file, and an image never drawn holds nothing after the
// housekeeping.
TEST_F(GifFirstUseTest, AnUnloadDropsTheKeptPictures)
{
    const std::string path = WriteFile("idle.gif", Rectangles(9, 6));
    CImage* image = static_cast<CImage*>(CreateIImageByPath(&logged, path.c_str(), 0, 0, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->KeepsPictures());
    EXPECT_TRUE(image->UnloadIfReloadable());
    EXPECT_FALSE(image->KeepsPictures());
    WriteFile("idle.gif", Rectangles(10, 4));
    image->Draw(0, 0, 0);
    EXPECT_TRUE(image->IsLoaded());
    EXPECT_EQ(image->GetNumFrame(), 4); // the file as it is now
    EXPECT_FALSE(image->KeepsPictures());
    image->Release();
}

} // namespace
