// Loading regimes, sharing by path, reference counts, the use ticks, and
// loads that fail.
#include <filesystem>
#include <functional>

#include "PathImageFixture.h"
#include "support/AniGifWriter.h"
#include "platform/Platform.h"

using namespace pathimage_test;

namespace {

uint32_t g_tick = 0;
uint32_t FakeTick() { return g_tick; }

// 4444 picture whose first pixel is pure red, so gray conversions show.
uint32_t RedFirst(int f, int x, int y) { return x == 0 && y == 0 ? 0xFF00u : Pattern(f, x, y) & 0xFFFF; }

class ImageLifetimeTest : public PathImageTest {
protected:
    void SetUp() override
    {
        PathImageTest::SetUp();
        platform::SetTickSource(&FakeTick);
        g_tick = 1000;
        path = WriteGsa("a.gsa", GsaSpec{4, 4, 4, 4, 2, kAttrib4444, RedFirst});
    }
    void TearDown() override
    {
        platform::SetTickSource(nullptr);
        PathImageTest::TearDown();
    }

    // The first pixel of the picture behind handle h.
    uint16_t FirstPixel(uint32_t h)
    {
        int w = 0, hh = 0, attrib = -1;
        const std::vector<uint8_t>* px = display.HandlePixels(h, &w, &hh, &attrib);
        if (!px || px->size() < 2 || attrib != kAttrib4444)
            return 0;
        return uint16_t((*px)[0] | (*px)[1] << 8);
    }

    std::string path;
};

TEST_F(ImageLifetimeTest, ReloadableImageMakesItsHandlesAtFirstUseAndAgainAfterAnUnload)
{
    CImage* image = ByPath(path, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->IsReloadable());
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_EQ(image->GetHeight(), 4);
    EXPECT_EQ(image->GetNumFrame(), 2);
    EXPECT_TRUE(image->Handles().empty());
    EXPECT_FALSE(image->IsLoaded());
    EXPECT_EQ(image->GetAnimation(), nullptr);
    EXPECT_TRUE(CallsNamed("CreateHandle").empty());
    // The geometry-free operations leave it unloaded.
    EXPECT_EQ(image->GetRawPixel(0, 0, 0), 0u);
    EXPECT_TRUE(image->Handles().empty());

    const int opens = vfile.OpenCount(path);
    image->Draw(0, 0, 1);
    EXPECT_TRUE(image->IsLoaded());
    EXPECT_EQ(image->Handles().size(), 2u);
    EXPECT_EQ(display.LiveHandles(), 2);
    EXPECT_EQ(vfile.OpenCount(path), opens + 1);
    EXPECT_EQ(CallsNamed("DrawHandle").size(), 1u);
    image->Draw(0, 0, 0); // loaded: no second read
    EXPECT_EQ(vfile.OpenCount(path), opens + 1);

    EXPECT_TRUE(image->UnloadIfReloadable());
    EXPECT_FALSE(image->IsLoaded());
    EXPECT_TRUE(image->Handles().empty());
    EXPECT_EQ(display.LiveHandles(), 0);
    EXPECT_EQ(image->GetNumFrame(), 2); // the geometry stays
    EXPECT_TRUE(image->UnloadIfReloadable()); // unloaded already: still true

    display.ClearCalls();
    image->Draw(0, 0, 0);
    EXPECT_EQ(image->Handles().size(), 2u);
    EXPECT_EQ(CallsNamed("CreateHandle").size(), 2u);
    EXPECT_EQ(CallsNamed("DrawHandle").size(), 1u);
    image->Release();
}

TEST_F(ImageLifetimeTest, OnlyReloadableImagesUnloadForTheHousekeeping)
{
    struct Case {
        const char* name;
        int bStream, bKeepAni;
    };
    const std::string gsa = WriteGsa("b.gsa", GsaSpec{4, 4, 8, 4, 1, kAttrib8888, Pattern});
    for (Case c : {Case{"full", 0, 1}, Case{"streaming", 1, 0}}) {
        SCOPED_TRACE(c.name);
        CImage* image = ByPath(gsa, 0, c.bStream, c.bKeepAni);
        ASSERT_NE(image, nullptr);
        std::vector<uint32_t> handles = image->Handles();
        EXPECT_FALSE(image->UnloadIfReloadable());
        EXPECT_TRUE(image->IsLoaded());
        EXPECT_EQ(image->Handles(), handles);
        image->Release();
    }
}

TEST_F(ImageLifetimeTest, UseRefreshesTheTickOfAnImageStillInTheSet)
{
    CImage* image = ByPath(path, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(g_IImageSet->count(image), 1u);
    EXPECT_EQ(g_IImageSet->at(image), 1000u);

    g_tick = 5000;
    image->GetWidth(); // no use
    EXPECT_EQ(g_IImageSet->at(image), 1000u);
    image->Draw(0, 0, 0);
    EXPECT_EQ(g_IImageSet->at(image), 5000u);

    // Dropped by the housekeeping: never entered again.
    g_IImageSet->erase(image);
    g_tick = 9000;
    image->Draw(0, 0, 0);
    EXPECT_EQ(g_IImageSet->count(image), 0u);

    // The destructor takes its entry out.
    (*g_IImageSet)[image] = 1;
    image->Release();
    EXPECT_TRUE(g_IImageSet->empty());
}

TEST_F(ImageLifetimeTest, FailedReloadDrawsNothingAndTriesAgainNextTime)
{
    const std::string gone = WriteGsa("gone.gsa", GsaSpec{4, 4, 8, 4, 1, kAttrib8888, Pattern});
    CImage* image = ByPath(gone, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    std::filesystem::remove(gone);
    const int opens = vfile.OpenCount(gone);
    asserts.Take();
    display.ClearCalls();
    image->Draw(0, 0, 0);
    // One tile per frame: the index assertion once, no draw.
    EXPECT_EQ(asserts.Take(), (std::vector<Assertion>{{"index<m_ImgHandles.size() && index>=0", "CImage", 1154}}));
    EXPECT_TRUE(CallsNamed("DrawHandle").empty());
    EXPECT_FALSE(image->IsLoaded());
    EXPECT_EQ(vfile.OpenCount(gone), opens + 2) << "Draw tries, then DrawFrame";

    image->DrawFrameFlags(0, 0, 0, 0, PixelColor{255, 255, 255, 255});
    EXPECT_EQ(asserts.Take(), (std::vector<Assertion>{{"index<m_ImgHandles.size() && index>=0", "CImage", 1196}}));
    EXPECT_EQ(vfile.OpenCount(gone), opens + 3);

    WriteGsa("gone.gsa", GsaSpec{4, 4, 8, 4, 1, kAttrib8888, Pattern});
    image->Draw(0, 0, 0);
    EXPECT_TRUE(image->IsLoaded());
    EXPECT_EQ(CallsNamed("DrawHandle").size(), 1u);
    image->Release();
}

// Every draw of a reloadable image reloads it first, each layer of the draw
// (DrawVisible calls Draw, which calls DrawFrame) on its own: a reload that
// fails is tried once by each, and a reload that works is done by the first.
TEST_F(ImageLifetimeTest, EveryDrawLayerReloadsAReloadableImage)
{
    struct Case {
        const char* what;
        std::function<void(CImage*)> draw;
        int tries; // opens of a file that is gone
    };
    const Case cases[] = {
        {"DrawVisible", [](CImage* i) { i->DrawVisible(0, 0, 0, 0, 0, 8, 4); }, 3},
        {"Draw", [](CImage* i) { i->Draw(0, 0, 0); }, 2},
        {"DrawFrame", [](CImage* i) { i->DrawFrame(0, 0, PixelColor{255, 255, 255, 255}, 0); }, 1},
        {"DrawFrameFlags", [](CImage* i) { i->DrawFrameFlags(0, 0, 0, 0, PixelColor{255, 255, 255, 255}); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = WriteGsa("layers.gsa", GsaSpec{4, 4, 8, 4, 1, kAttrib8888, Pattern});
        CImage* image = ByPath(file, 0, 0, 0);
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->IsReloadable());
        std::filesystem::remove(file);
        int opens = vfile.OpenCount(file);
        c.draw(image);
        asserts.Take();
        EXPECT_FALSE(image->IsLoaded());
        EXPECT_EQ(vfile.OpenCount(file) - opens, c.tries);

        WriteGsa("layers.gsa", GsaSpec{4, 4, 8, 4, 1, kAttrib8888, Pattern});
        opens = vfile.OpenCount(file);
        display.ClearCalls();
        c.draw(image);
        EXPECT_TRUE(image->IsLoaded());
        EXPECT_EQ(vfile.OpenCount(file) - opens, 1);
        EXPECT_FALSE(CallsNamed("DrawHandle").empty());
        image->ForceRelease();
    }
}

TEST_F(ImageLifetimeTest, SamePathIsSharedUntilItsLastRelease)
{
    CImage* first = ByPath(path, 0, 0, 1);
    ASSERT_NE(first, nullptr);
    const int opens = vfile.OpenCount(path);
    CImage* second = ByPath(path, 0, 0, 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->RefCount(), 2);
    EXPECT_EQ(vfile.OpenCount(path), opens); // not read again

    first->Release();
    EXPECT_EQ(g_IImagePathMap[0].count(path), 1u);
    display.ClearCalls();
    first->Draw(0, 0, 0); // still usable
    EXPECT_EQ(CallsNamed("DrawHandle").size(), 1u);

    asserts.Take();
    first->Release();
    EXPECT_TRUE(g_IImagePathMap[0].empty());
    EXPECT_TRUE(asserts.Take().empty()); // no count left at destruction
    EXPECT_EQ(display.LiveHandles(), 0);

    CImage* third = ByPath(path, 0, 0, 1);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->RefCount(), 1);
    EXPECT_GT(vfile.OpenCount(path), opens);
    third->Release();
}

TEST_F(ImageLifetimeTest, KeysArePathsByteForByte)
{
    CImage* lower = ByPath(path, 0, 0, 1);
    ASSERT_NE(lower, nullptr);
    // Not the same key; the loader takes ".gsa" only in small letters.
    const std::string upper = dir / "A.GSA";
    EXPECT_EQ(ByPath(upper, 0, 0, 1), nullptr);
    EXPECT_EQ(lower->RefCount(), 1);
    // A name that the file system finds, but another key: another object.
    CImage* other = ByPath(dir / "A.gsa", 0, 0, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, lower);
    EXPECT_EQ(g_IImagePathMap[0].size(), 2u);
    other->Release();
    lower->Release();
}

TEST_F(ImageLifetimeTest, GrayAndPlainRegistries)
{
    const uint16_t halfGray = 0xF922; // red 0xFF00 half-way to gray
    const uint16_t fullGray = 0xF444; // red 0xFF00 turned gray

    // Gray first: the colour-first-tile-gray request finds it.
    CImage* half = static_cast<CImage*>(CreateGrayIImageByPath(&display, path.c_str(), 50));
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(FirstPixel(half->Handles()[0]), halfGray);
    EXPECT_EQ(FirstPixel(half->Handles()[1]), RedFirst(1, 0, 0)); // later frames keep their colours
    EXPECT_EQ(ByPath(path, 1, 0, 0), half);
    EXPECT_EQ(half->RefCount(), 2);
    // The plain registry is another one.
    CImage* plain = ByPath(path, 0, 0, 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, half);
    EXPECT_EQ(FirstPixel(plain->Handles()[0]), 0xFF00);
    // The last release takes out its own entry, not another image's entry
    // under the same path.
    half->ForceRelease();
    EXPECT_TRUE(g_IImagePathMap[1].empty());
    ASSERT_EQ(g_IImagePathMap[0].count(path), 1u);
    EXPECT_EQ(g_IImagePathMap[0].at(path), plain);
    plain->Release();

    // The other order: both get the image whose first tile is gray at
    // every load.
    CImage* firstGray = ByPath(path, 1, 0, 0);
    ASSERT_NE(firstGray, nullptr);
    EXPECT_EQ(static_cast<CImage*>(CreateGrayIImageByPath(&display, path.c_str(), 50)), firstGray);
    firstGray->Draw(0, 0, 0);
    EXPECT_EQ(FirstPixel(firstGray->Handles()[0]), fullGray);
    EXPECT_EQ(FirstPixel(firstGray->Handles()[1]), RedFirst(1, 0, 0));
    firstGray->UnloadIfReloadable();
    firstGray->Draw(0, 0, 0);
    EXPECT_EQ(FirstPixel(firstGray->Handles()[0]), fullGray);
    firstGray->Release();
    firstGray->Release();
}

TEST_F(ImageLifetimeTest, LaterRequestsDoNotChangeTheRegimeOfASharedImage)
{
    CImage* image = ByPath(path, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ByPath(path, 0, 1, 1), image);
    EXPECT_TRUE(image->IsReloadable());
    EXPECT_FALSE(image->IsStream());
    image->Release();
    image->Release();
}

TEST_F(ImageLifetimeTest, ForceReleaseDestroysAtAnyCount)
{
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        CImage* image = ByPath(path, 0, 0, 1);
        ASSERT_NE(image, nullptr);
        for (int i = 1; i < count; ++i)
            ByPath(path, 0, 0, 1);
        EXPECT_EQ(image->RefCount(), count);
        asserts.Take();
        image->ForceRelease();
        EXPECT_TRUE(asserts.Take().empty());
        EXPECT_TRUE(g_IImagePathMap[0].empty());
        EXPECT_TRUE(g_IImageSet->empty());
        EXPECT_EQ(display.LiveHandles(), 0);
        EXPECT_EQ(display.LiveSurfaces(), 0); // the kept record went too
    }
}

TEST_F(ImageLifetimeTest, FailedCreationsLeaveNothingBehind)
{
    const std::string gif = WriteFile("x.gif", GifBytes(4, 4, 1));
    const std::string text = WriteFile("x.txt", "not an image");
    const std::string truncated = WriteFile("t.gsa", GsaBytes(GsaSpec{4, 4, 8, 4, 1, kAttrib8888, Pattern}).substr(0, 60));
    struct Case {
        const char* name;
        std::function<IImage*()> create;
        std::vector<Assertion> asserted;
    };
    const Case cases[] = {
        {"null path", [&] { return CreateIImageByPath(&display, nullptr, 0, 0, 1); },
         {{"pDisplay && path", "CImage", 265}}},
        {"null display", [&] { return CreateIImageByPath(nullptr, path.c_str(), 0, 0, 1); },
         {{"pDisplay && path", "CImage", 265}}},
        {"gray, null path", [&] { return CreateGrayIImageByPath(&display, nullptr, 50); },
         {{"pDisplay && path", "CImage", 1459}}},
        {"gray, null display", [&] { return CreateGrayIImageByPath(nullptr, path.c_str(), 50); },
         {{"pDisplay && path", "CImage", 1459}}},
        {"missing file", [&] { return CreateIImageByPath(&display, (dir / "none.gsa").c_str(), 0, 0, 1); }, {}},
        {"missing file, reloadable", [&] { return CreateIImageByPath(&display, (dir / "none.gsa").c_str(), 0, 0, 0); },
         {}},
        {"missing file, streaming", [&] { return CreateIImageByPath(&display, (dir / "none.gsa").c_str(), 0, 1, 0); },
         {}},
        {"neither .gsa nor .gif", [&] { return CreateIImageByPath(&display, text.c_str(), 0, 0, 1); }, {}},
        {"GIF asked to stream", [&] { return CreateIImageByPath(&display, gif.c_str(), 0, 1, 0); }, {}},
        {"truncated file", [&] { return CreateIImageByPath(&display, truncated.c_str(), 0, 0, 1); }, {}},
        {"gray, truncated file", [&] { return CreateGrayIImageByPath(&display, truncated.c_str(), 50); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asserts.Take();
        EXPECT_EQ(c.create(), nullptr);
        EXPECT_EQ(asserts.Take(), c.asserted);
        EXPECT_TRUE(g_IImagePathMap[0].empty());
        EXPECT_TRUE(g_IImagePathMap[1].empty());
        EXPECT_TRUE(g_IImageSet->empty());
        EXPECT_EQ(display.LiveSurfaces(), 0);
        EXPECT_EQ(vfile.OpenStreams(), 0);
    }
}

TEST_F(ImageLifetimeTest, BrokenInvariantsAreReportedAndSurvived)
{
    // Unloading an image that keeps a record: reported, the record goes too.
    CImage* kept = ByPath(path, 0, 0, 1);
    ASSERT_NE(kept, nullptr);
    asserts.Take();
    kept->Unload();
    EXPECT_EQ(asserts.Take(), (std::vector<Assertion>{{"false", "CImage", 139}}));
    EXPECT_EQ(kept->GetAnimation(), nullptr);
    EXPECT_TRUE(kept->Handles().empty());
    EXPECT_FALSE(kept->IsLoaded());
    EXPECT_EQ(display.LiveHandles(), 0);
    kept->Unload(); // unloaded already: nothing more
    EXPECT_TRUE(asserts.Take().empty());
    kept->Release();

    // Destroyed while still counted.
    CImage* counted = new CImage;
    EXPECT_EQ(g_IImageSet->count(counted), 1u);
    delete counted;
    EXPECT_EQ(asserts.Take(), (std::vector<Assertion>{{"false", "CImage", 824}}));
    EXPECT_TRUE(g_IImageSet->empty());
}

TEST_F(ImageLifetimeTest, GrayFactoryAsksTheFileSystemFirst)
{
    const int opens = vfile.TotalOpens();
    EXPECT_EQ(CreateGrayIImageByPath(&display, (dir / "none.gsa").c_str(), 50), nullptr);
    EXPECT_EQ(vfile.ExistsArgs(), std::vector<int>{3});
    EXPECT_EQ(vfile.TotalOpens(), opens); // no image was made to try
}

} // namespace

TEST_F(ImageLifetimeTest, GrayAndWrittenTilesLeaveTheFramesThatShareThemAlone)
{
    // Three frames of 64 x 32, two tiles of 32: frames 1 and 2 draw one
    // pixel, the same as before, in the second tile, so the GIF road makes
    // frame 0's first tile the first tile of frames 1 and 2 too. Index 1 is
    // pure red, which shows inverted.
    anigif::Gif gif;
    gif.width = 64;
    gif.height = 32;
    gif.globalTable = {{0, 0, 0}, {0, 255, 255}};
    for (int f = 0; f < 3; ++f) {
        anigif::Image im;
        im.left = uint16_t(f ? 63 : 0);
        im.width = uint16_t(f ? 1 : 64);
        im.height = uint16_t(f ? 1 : 32);
        im.control = true;
        im.disposal = 1;
        im.transparentIndex = 0;
        im.indices.assign(size_t(im.width) * im.height, 1);
        gif.images.push_back(im);
    }
    const std::string red = WriteFile("red.gif", anigif::Build(gif));
    const uint16_t halfGray = 0xF922, fullGray = 0xF444;

    CImage* half = static_cast<CImage*>(CreateGrayIImageByPath(&display, red.c_str(), 50));
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->Handles().size(), 6u);
    EXPECT_EQ(FirstPixel(half->Handles()[0]), halfGray);
    EXPECT_EQ(FirstPixel(half->Handles()[1]), halfGray);
    EXPECT_EQ(FirstPixel(half->Handles()[2]), 0xFF00);
    EXPECT_EQ(FirstPixel(half->Handles()[4]), 0xFF00);
    half->Release();

    CImage* first = ByPath(red, 1, 0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FirstPixel(first->Handles()[0]), fullGray);
    EXPECT_EQ(FirstPixel(first->Handles()[2]), 0xFF00);
    // The kept record, which callers reach, has a surface of its own in
    // every entry; pixels written into it change its first frame only.
    const TImageAni* kept = first->GetAnimation();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->nFrames, 3);
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            EXPECT_NE(TImageAniTiles(kept)[a], TImageAniTiles(kept)[b]) << a << ", " << b;
    first->SetRawPixel(0, 0, 0, 0x1234);
    EXPECT_EQ(first->GetRawPixel(0, 0, 0), 0x1234u);
    const uint8_t* later = TImagePixels(TImageAniTiles(kept)[2]);
    EXPECT_EQ(uint16_t(later[0] | later[1] << 8), 0xFF00);
    first->Release();
}
