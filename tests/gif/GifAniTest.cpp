// Composition of GIF images, colour bytes, tile choice and the two roads
// from a GIF file to an animation record.
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ani/AniFixture.h"
#include "platform/KeptScratch.h"

using namespace anitest;
using anigif::Gif;
using anigif::Image;

namespace {

struct GifHolder {
    GifFile* gif;
    explicit GifHolder(GifFile* g) : gif(g) {}
    ~GifHolder() { ReleaseGif(gif); }
    GifHolder(const GifHolder&) = delete;
    GifHolder& operator=(const GifHolder&) = delete;
    std::vector<uint8_t> Pixels(int i) const
    {
        const GifFrame* f = gif->frames[i];
        return std::vector<uint8_t>(f->pixels, f->pixels + size_t(f->width) * f->height);
    }
};

GifFile* Open(const std::string& bytes, int* status = nullptr)
{
    return OpenGifMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), status);
}

Image Img(int left, int top, int w, int h, std::vector<uint8_t> indices)
{
    Image image;
    image.left = uint16_t(left);
    image.top = uint16_t(top);
    image.width = uint16_t(w);
    image.height = uint16_t(h);
    image.indices = std::move(indices);
    image.minCodeSize = 3;
    return image;
}

Image WithControl(Image image, int disposal, bool transparent = false, uint8_t index = 0)
{
    image.control = true;
    image.disposal = disposal;
    image.transparent = transparent;
    image.transparentIndex = index;
    return image;
}

Gif Screen(int w, int h, uint8_t background = 0)
{
    Gif gif;
    gif.width = uint16_t(w);
    gif.height = uint16_t(h);
    gif.background = background;
    for (int i = 0; i < 8; ++i)
        gif.globalTable.push_back({uint8_t(10 * i), uint8_t(10 * i + 1), uint8_t(10 * i + 2)});
    return gif;
}

struct RgbHolder {
    unsigned char* rgb = nullptr;
    unsigned char* mask = nullptr;
    ~RgbHolder()
    {
        std::free(rgb);
        std::free(mask);
    }
};

} // namespace

TEST(GifCompose, DisposalMethods)
{
    // Screen 4 x 1, background 3. The first image (2 x 1 at x 0) has the
    // transparent flag with index 5 and the pixels {1, 5}; the canvas is
    // filled with 5 first. The second image puts {2, 2} at x 2.
    struct Case {
        int disposal;
        std::vector<uint8_t> frame0, frame1;
    } cases[] = {
        {0, {1, 5, 5, 5}, {1, 5, 2, 2}},
        {1, {1, 5, 5, 5}, {1, 5, 2, 2}},
        {2, {1, 5, 5, 5}, {3, 3, 2, 2}}, // the rectangle goes back to the background
        {3, {1, 5, 5, 5}, {5, 5, 2, 2}}, // the canvas never saw the image
        {4, {5, 5, 5, 5}, {5, 5, 2, 2}}, // not drawn at all
        {7, {5, 5, 5, 5}, {5, 5, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposal);
        Gif gif = Screen(4, 1, 3);
        gif.images.push_back(WithControl(Img(0, 0, 2, 1, {1, 5}), c.disposal, true, 5));
        gif.images.push_back(WithControl(Img(2, 0, 2, 1, {2, 2}), 0));
        GifHolder g(Open(anigif::Build(gif)));
        ASSERT_NE(g.gif, nullptr);
        ASSERT_EQ(g.gif->frameCount, 2);
        EXPECT_EQ(g.Pixels(0), c.frame0);
        EXPECT_EQ(g.Pixels(1), c.frame1);
        EXPECT_EQ(g.gif->frames[0]->transparentIndex, 5);
        EXPECT_EQ(g.gif->frames[1]->transparentIndex, 0);
    }
}

TEST(GifCompose, TransparencyAndImagesWithoutControl)
{
    // Only the first image's transparent flag fills the canvas; later ones
    // only leave their transparent pixels undrawn.
    Gif gif = Screen(3, 1, 4);
    gif.images.push_back(WithControl(Img(0, 0, 1, 1, {1}), 0));
    gif.images.push_back(WithControl(Img(0, 0, 3, 1, {6, 2, 6}), 1, true, 6));
    // Without a control extension the image is written whole (its 6 too)
    // into the frame only; the canvas stays as it was.
    gif.images.push_back(Img(1, 0, 2, 1, {6, 7}));
    gif.images.push_back(WithControl(Img(2, 0, 1, 1, {0}), 1, true, 5));
    GifHolder g(Open(anigif::Build(gif)));
    ASSERT_NE(g.gif, nullptr);
    ASSERT_EQ(g.gif->frameCount, 4);
    EXPECT_EQ(g.Pixels(0), (std::vector<uint8_t>{1, 4, 4}));
    EXPECT_EQ(g.Pixels(1), (std::vector<uint8_t>{1, 2, 4}));
    EXPECT_EQ(g.Pixels(2), (std::vector<uint8_t>{1, 6, 7}));
    EXPECT_EQ(g.Pixels(3), (std::vector<uint8_t>{1, 2, 0}));
    const int expectedIndex[] = {0, 6, 0, 5};
    for (int i = 0; i < 4; ++i) {
        const GifFrame* f = g.gif->frames[i];
        EXPECT_TRUE(f->transparent) << i;
        EXPECT_EQ(f->transparentIndex, expectedIndex[i]) << i;
        EXPECT_EQ(f->left, 0);
        EXPECT_EQ(f->top, 0);
        EXPECT_EQ(f->width, 3);
        EXPECT_EQ(f->height, 1);
    }
}

TEST(GifCompose, ImagesOutsideTheScreenAreClipped)
{
    // Screen 3 x 2. Each image is checked on its own first frame; nothing
    // may land outside the canvas or the frames (the sanitizer watches).
    struct Case {
        const char* what;
        Image image;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"overhangs right and bottom", WithControl(Img(2, 1, 2, 2, {1, 2, 3, 4}), 0), {0, 0, 0, 0, 0, 1}},
        {"wider than the screen", WithControl(Img(0, 0, 5, 1, {1, 2, 3, 4, 5}), 0), {1, 2, 3, 0, 0, 0}},
        {"wholly outside", WithControl(Img(10, 10, 2, 1, {1, 2}), 0), {0, 0, 0, 0, 0, 0}},
        {"outside, without control", Img(3, 0, 2, 2, {1, 2, 3, 4}), {0, 0, 0, 0, 0, 0}},
        {"overhang, without control", Img(1, 1, 3, 1, {5, 6, 7}), {0, 0, 0, 0, 5, 6}},
        {"disposal 2 outside", WithControl(Img(2, 0, 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}), 2), {0, 0, 1, 0, 0, 1}},
        {"disposal 3 outside", WithControl(Img(1, 1, 3, 3, {1, 2, 3, 4, 5, 6, 7, 1, 2}), 3), {0, 0, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gif gif = Screen(3, 2);
        gif.images.push_back(c.image);
        gif.images.push_back(WithControl(Img(0, 0, 1, 1, {7}), 0));
        GifHolder g(Open(anigif::Build(gif)));
        ASSERT_NE(g.gif, nullptr);
        EXPECT_EQ(g.Pixels(0), c.frame);
    }
}

TEST(GifCompose, Palettes)
{
    Gif gif = Screen(1, 1);
    gif.images.push_back(Img(0, 0, 1, 1, {1}));
    Image local = Img(0, 0, 1, 1, {2});
    local.localTable = {{1, 1, 1}, {2, 2, 2}, {200, 100, 50}};
    gif.images.push_back(local);
    GifHolder g(Open(anigif::Build(gif)));
    ASSERT_NE(g.gif, nullptr);
    ASSERT_NE(g.gif->globalPalette, nullptr);
    EXPECT_EQ(g.gif->frames[0]->palette, g.gif->globalPalette);
    const uint8_t* p = g.gif->frames[1]->palette;
    ASSERT_NE(p, g.gif->globalPalette);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1 + 2 * 3], 200);
    EXPECT_EQ(p[1 + 2 * 3 + 2], 50);
    EXPECT_EQ(p[1 + 3 * 3], 0); // padding entry of the 4-entry table
    EXPECT_EQ(p[768], 0);       // entries the file does not give

    RgbHolder out;
    int w = 0, h = 0;
    ASSERT_EQ(GetGifFrameRGB(g.gif, 1, &w, &h, &out.rgb, &out.mask), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.rgb, out.rgb + 3), (std::vector<uint8_t>{200, 100, 50}));
    EXPECT_EQ(out.mask[0], 255);

    // A file without a global table: frames without a local one have no
    // palette, and their colours cannot be had.
    Gif bare = Screen(1, 1);
    bare.globalTable.clear();
    bare.images.push_back(Img(0, 0, 1, 1, {1}));
    GifHolder b(Open(anigif::Build(bare)));
    ASSERT_NE(b.gif, nullptr);
    EXPECT_EQ(b.gif->globalPalette, nullptr);
    RgbHolder none;
    EXPECT_EQ(GetGifFrameRGB(b.gif, 0, &w, &h, &none.rgb, &none.mask), -1);
    EXPECT_EQ(GetGifFrameRGB(g.gif, 2, &w, &h, &none.rgb, &none.mask), -1);
    EXPECT_EQ(GetGifFrameRGB(g.gif, -1, &w, &h, &none.rgb, &none.mask), -1);
    EXPECT_EQ(none.rgb, nullptr);
}

TEST(GifCompose, SizeBudget)
{
    struct Case {
        const char* what;
        Gif gif;
    } cases[3];
    // A 65535 x 65535 screen: 4 GiB per frame.
    cases[0].what = "huge screen";
    cases[0].gif = Screen(65535, 65535);
    cases[0].gif.images.push_back(Img(0, 0, 1, 1, {1}));
    // 300 frames of 1000 x 1000 in a file of a few kilobytes.
    cases[1].what = "many frames";
    cases[1].gif = Screen(1000, 1000);
    for (int i = 0; i < 300; ++i)
        cases[1].gif.images.push_back(Img(0, 0, 1, 1, {1}));
    // One image far larger than its small screen.
    cases[2].what = "huge image";
    cases[2].gif = Screen(1, 1);
    cases[2].gif.images.push_back(Img(0, 0, 65535, 65535, {1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = kGifOk;
        EXPECT_EQ(Open(anigif::Build(c.gif), &status), nullptr);
        EXPECT_EQ(status, kGifBudget) << GifStatusName(status);
    }
    // Real game art fits with room to spare: 8 frames of 2048 x 2048.
    Gif fits = Screen(2048, 2048);
    for (int i = 0; i < 8; ++i)
        fits.images.push_back(Img(0, 0, 1, 1, {1}));
    int status = kGifOk;
    GifHolder g(Open(anigif::Build(fits), &status));
    EXPECT_NE(g.gif, nullptr) << GifStatusName(status);
}

TEST(GifColours, FrameRGBAndMask)
{
    Gif gif = Screen(3, 1);
    gif.images.push_back(WithControl(Img(0, 0, 3, 1, {2, 7, 0}), 0, false, 7));
    GifHolder g(Open(anigif::Build(gif)));
    ASSERT_NE(g.gif, nullptr);
    RgbHolder out;
    int w = 0, h = 0;
    ASSERT_EQ(GetGifFrameRGB(g.gif, 0, &w, &h, &out.rgb, &out.mask), 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(std::vector<uint8_t>(out.rgb, out.rgb + 9), (std::vector<uint8_t>{20, 21, 22, 70, 71, 72, 0, 1, 2}));
    // The transparent index counts even though the flag is clear.
    EXPECT_EQ(std::vector<uint8_t>(out.mask, out.mask + 3), (std::vector<uint8_t>{255, 0, 255}));
}

TEST_F(AniTest, ComposeRGBToSurface)
{
    // A 3 x 2 frame: pixel (x, y) has red 16 x (x + 3y), green 0x50, blue 0xA0.
    std::vector<unsigned char> rgb, mask;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            rgb.insert(rgb.end(), {uint8_t(16 * (x + 3 * y)), 0x50, 0xA0});
            mask.push_back(x == 1 ? 0 : 255);
        }
    TImage* s = CreateImage(4, 4, kAttrib4444);
    ASSERT_NE(s, nullptr);
    std::memset(TImagePixels(s), 0xEE, size_t(s->pitch) * s->h);
    ComposeRGBToSurface(s, 3, 2, rgb.data(), 1, 0, mask.data());
    // From column 1 on: two columns and two rows reach the surface.
    EXPECT_EQ(Pixel16(s, 0, 0), 0x015A);
    EXPECT_EQ(Pixel16(s, 1, 0), 0xF25A);
    EXPECT_EQ(Pixel16(s, 0, 1), 0x045A);
    EXPECT_EQ(Pixel16(s, 1, 1), 0xF55A);
    EXPECT_EQ(Pixel16(s, 2, 0), 0xEEEE);
    EXPECT_EQ(Pixel16(s, 0, 2), 0xEEEE);
    // Without a mask every pixel is opaque.
    ComposeRGBToSurface(s, 3, 2, rgb.data(), 0, 1, nullptr);
    EXPECT_EQ(Pixel16(s, 1, 0), 0xF45A);
    EXPECT_EQ(Pixel16(s, 0, 1), 0x045A); // row 1 untouched: the frame has one row left
    DestroyImage(&s);
}

TEST(GifTiles, ChooseTileSize)
{
    struct Case {
        int w, h, size;
    } cases[] = {
        {100, 100, 128}, // 32, 64 and 128 waste 6384 each: the largest wins
        {300, 200, 32},  // 11680 against 21920 for 64
        {33, 33, 64},    // equal waste for 32 and 64
        {512, 512, 512}, {1000, 10, 32}, {0, 0, 512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTileSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

// The choice by the least waste, with 64-bit divisions, against the
// library's over sides around every rounding step, the largest GIF side,
// the end of its 32-bit arithmetic, and sides it refuses to round (negative,
// the int range's end).
TEST(GifTiles, ChooseTileSizeMatchesLeastWaste)
{
    auto leastWaste = [](int w, int h) {
        int best = 32;
        long long bestWaste = -1;
        for (int s = 32; s <= 512; s *= 2) {
            const long long cols = (static_cast<long long>(w) + s - 1) / s;
            const long long rows = (static_cast<long long>(h) + s - 1) / s;
            const long long waste = cols * rows * s * s - static_cast<long long>(w) * h;
            if (bestWaste < 0 || waste <= bestWaste) {
                best = s;
                bestWaste = waste;
            }
        }
        return best;
    };
    std::vector<int> sides;
    for (int s = 32; s <= 512; s *= 2)
        for (int k = 1; k <= 4; ++k)
            for (int d = -1; d <= 1; ++d)
                sides.push_back(k * s + d);
    for (int v : {0, 1, 2, 31, 65535, 65536, 1000000, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, (1 << 20) + 31,
                  INT_MAX - 511, INT_MAX, -1, -33, -513, INT_MIN})
        sides.push_back(v);
    for (int w : sides)
        for (int h : sides)
            ASSERT_EQ(ChooseTileSize(w, h), leastWaste(w, h)) << w << "x" << h;
}

TEST_F(AniTest, GifRoadTiling)
{
    struct Case {
        int w, h;
        int tileW, tileH, cols, rows;
    } cases[] = {
        {100, 100, 100, 100, 1, 1},
        {300, 200, 32, 32, 10, 7},
        {33, 33, 33, 33, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Gif gif = Screen(c.w, c.h);
        std::vector<uint8_t> pixels(size_t(c.w) * c.h);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(1 + i % 7);
        gif.images.push_back(Img(0, 0, c.w, c.h, pixels));
        gif.images.push_back(Img(0, 0, 1, 1, {3}));
        Write("tiles.gif", anigif::Build(gif));
        AniHolder rec(LoadImageAni("tiles.gif"));
        ASSERT_NE(rec.rec, nullptr);
        EXPECT_EQ(GeometryOf(rec.rec), (Geometry{c.tileW, c.tileH, c.w, c.h, c.cols, c.rows, 2}));
        for (int t = 0; t < c.cols * c.rows * 2; ++t) {
            ASSERT_NE(rec.Tile(t), nullptr) << t;
            EXPECT_EQ(rec.Tile(t)->attrib, kAttrib4444);
            EXPECT_EQ(rec.Tile(t)->w, c.tileW);
        }
        // The last pixel of the last tile of frame 0 is the last frame pixel.
        const int last = c.cols * c.rows - 1;
        const int lx = (c.w - 1) % c.tileW, ly = (c.h - 1) % c.tileH;
        const int k = pixels.back();
        const uint8_t r = uint8_t(255 - 10 * k), g = uint8_t(255 - (10 * k + 1)), b = uint8_t(255 - (10 * k + 2));
        EXPECT_EQ(Pixel16(rec.Tile(last), lx, ly), ComposeHi4444(255, r, g, b));
    }
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

TEST_F(AniTest, GifRoadInvertsColours)
{
    // Palette entry 0 is (255, 0, 0); without a control extension index 0
    // is transparent, with one the transparent index is 1.
    Gif gif;
    gif.width = 2;
    gif.height = 1;
    gif.globalTable = {{255, 0, 0}, {0, 0, 0}};
    Image plain = Img(0, 0, 2, 1, {0, 1});
    plain.minCodeSize = 2;
    gif.images.push_back(plain);
    gif.images.push_back(WithControl(plain, 0, false, 1));
    Write("red.gif", anigif::Build(gif));
    AniHolder rec(LoadImageAni("red.gif"));
    ASSERT_NE(rec.rec, nullptr);
    EXPECT_EQ(Pixel16(rec.Tile(0), 0, 0), 0x00FF); // inverted red, mask 0
    EXPECT_EQ(Pixel16(rec.Tile(0), 1, 0), 0xFFFF); // inverted black, opaque
    EXPECT_EQ(Pixel16(rec.Tile(1), 0, 0), 0xF0FF);
    EXPECT_EQ(Pixel16(rec.Tile(1), 1, 0), 0x0FFF);
}

TEST_F(AniTest, GifRoadFailuresFreeEverything)
{
    Gif gif = Screen(70, 70);
    std::vector<uint8_t> pixels(4900, 2);
    gif.images.push_back(Img(0, 0, 70, 70, pixels));
    gif.images.push_back(Img(0, 0, 70, 70, pixels));
    const std::string bytes = anigif::Build(gif);
    Write("fail.gif", bytes);
    // 70 x 70 cuts into 3 x 3 tiles of 32: eighteen tiles, each one surface
    // written in place.
    for (int n = 1; n <= 18; ++n) {
        SCOPED_TRACE(n);
        display.FailSurfaceAt(n);
        EXPECT_EQ(LoadImageAni("fail.gif"), nullptr);
        display.FailSurfaceAt(0);
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }
    AniHolder ok(LoadImageAni("fail.gif"));
    EXPECT_NE(ok.rec, nullptr);
    // Bad bytes, and a file that is absent.
    Write("cut.gif", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(LoadImageAni("cut.gif"), nullptr);
    EXPECT_EQ(LoadGifAni("absent.gif"), nullptr);
    EXPECT_EQ(OpenGif("absent.gif"), nullptr);
    // A read that fails.
    vfile.FailReadAt(1);
    EXPECT_EQ(LoadImageAni("fail.gif"), nullptr);
    vfile.FailReadAt(0);
}

class StaticGifTest : public AniTest {
protected:
    void TearDown() override
    {
        FinalizeStaticGifAni();
        AniTest::TearDown();
    }
    std::string Small(int w, int h, int images)
    {
        Gif gif = Screen(w, h);
        for (int i = 0; i < images; ++i)
            gif.images.push_back(Img(0, 0, w, h, std::vector<uint8_t>(size_t(w) * h, uint8_t(1 + i))));
        return anigif::Build(gif);
    }
};

TEST_F(StaticGifTest, LimitsOfTheStaticRoad)
{
    Write("ten.gif", Small(10, 10, 1));
    EXPECT_EQ(LoadStaticGifAni("ten.gif"), nullptr); // no cache yet
    InitializeStaticGifAni();
    EXPECT_EQ(display.LiveSurfaces(), 2);
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"257x10.gif", Small(257, 10, 1), false},
        {"10x257.gif", Small(10, 257, 1), false},
        {"two.gif", Small(10, 10, 2), false},
        {"256.gif", Small(256, 256, 1), true},
        {"bad.gif", "GIF90a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.bytes);
        EXPECT_EQ(LoadStaticGifAni(c.name) != nullptr, c.loads);
        EXPECT_EQ(display.LiveSurfaces(), 2);
    }
}

// Both roads read the file whole, however large: a small one into the
// reader itself, a larger one into a block of its own. Comments put before
// the image move it across those sizes; each file gives on both roads what
// its bytes give in memory.
TEST_F(StaticGifTest, FilesOfAnySizeLoadAsTheirBytes)
{
    InitializeStaticGifAni();
    Gif gif = Screen(40, 30);
    std::vector<uint8_t> pixels(40 * 30);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 7 + i / 13) % 8);
    const std::string head = anigif::Head(gif);
    const std::string tail = anigif::ImageBlock(Img(0, 0, 40, 30, pixels), 8) + ";";
    // Comments of exactly n bytes (n >= 5; each comment takes 5 to 259).
    auto filler = [](size_t n) {
        std::string s;
        for (; n > 264; n -= 259)
            s += anigif::Comment(std::string(255, 'c'));
        if (n > 259)
            s += anigif::Comment(std::string(n - 9, 'c')) + anigif::Comment("c");
        else if (n > 0)
            s += anigif::Comment(std::string(n - 4, 'c'));
        return s;
    };
    const size_t bare = head.size() + tail.size();
    ASSERT_LT(bare + 5, size_t(4095));
    for (size_t size : {bare, size_t(4095), size_t(4096), size_t(4097), size_t(3 * 4096 + 7)}) {
        SCOPED_TRACE(size);
        const std::string bytes = head + filler(size - bare) + tail;
        ASSERT_EQ(bytes.size(), size);
        Write("sized.gif", bytes);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        AniHolder want(LoadGifAniMemory(data, bytes.size()));
        AniHolder got(LoadImageAni("sized.gif"));
        ASSERT_NE(want.rec, nullptr);
        ASSERT_NE(got.rec, nullptr);
        ASSERT_EQ(GeometryOf(got.rec), GeometryOf(want.rec));
        for (int t = 0; t < want->nCols * want->nRows; ++t) {
            const TImage* a = got.Tile(t);
            const TImage* b = want.Tile(t);
            ASSERT_TRUE(a->pitch == b->pitch && a->h == b->h) << "tile " << t;
            EXPECT_EQ(std::memcmp(TImagePixels(a), TImagePixels(b), size_t(a->pitch) * a->h), 0) << "tile " << t;
        }
        // The static road into the one cache: the memory road's picture,
        // then the file's over a cleared copy.
        TImageAni* st = LoadStaticGifAniMemory(data, bytes.size());
        ASSERT_NE(st, nullptr);
        TImage* cache = TImageAniTiles(st)[0];
        const size_t cacheBytes = size_t(cache->pitch) * cache->h;
        const std::vector<uint8_t> fromMemory(TImagePixels(cache), TImagePixels(cache) + cacheBytes);
        ClearImage(cache);
        ASSERT_NE(LoadStaticGifAni("sized.gif"), nullptr);
        EXPECT_EQ(std::memcmp(TImagePixels(cache), fromMemory.data(), fromMemory.size()), 0);
    }
}

TEST_F(StaticGifTest, TheStaticRecordIsReused)
{
    InitializeStaticGifAni();
    Write("ten.gif", Small(10, 10, 1));
    Gif five = Screen(5, 3);
    five.images.push_back(Img(0, 0, 5, 3, std::vector<uint8_t>(15, 2)));
    Write("five.gif", anigif::Build(five));
    TImageAni* a = LoadStaticGifAni("ten.gif");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GeometryOf(a), (Geometry{10, 10, 10, 10, 1, 1, 1}));
    const TImage* tile = TImageAniTiles(a)[0];
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->w, 256);
    EXPECT_EQ(tile->h, 256);
    // Index 1 is (10, 11, 12), inverted and opaque.
    const uint16_t ten = ComposeHi4444(255, 245, 244, 243);
    EXPECT_EQ(Pixel16(tile, 9, 9), ten);

    TImageAni* b = LoadStaticGifAni("five.gif");
    EXPECT_EQ(b, a);
    EXPECT_EQ(GeometryOf(b), (Geometry{5, 3, 5, 3, 1, 1, 1}));
    EXPECT_EQ(TImageAniTiles(b)[0], tile);
    // Pixels the smaller picture does not reach keep the earlier one.
    EXPECT_EQ(Pixel16(tile, 4, 2), ComposeHi4444(255, 235, 234, 233));
    EXPECT_EQ(Pixel16(tile, 9, 9), ten);
    EXPECT_EQ(display.LiveSurfaces(), 2);

    // A caller that writes into the static surface sees it overwritten by
    // the next load, all its rows: the scratch's rows are copied whole.
    TImage* shown = TImageAniTiles(b)[0];
    const size_t shownBytes = size_t(shown->pitch) * size_t(shown->h);
    const std::vector<uint8_t> loaded(TImagePixels(shown), TImagePixels(shown) + shownBytes);
    std::memset(TImagePixels(shown), 0x77, shownBytes);
    ASSERT_EQ(LoadStaticGifAni("five.gif"), a);
    EXPECT_EQ(std::vector<uint8_t>(TImagePixels(shown), TImagePixels(shown) + shownBytes), loaded);

    FinalizeStaticGifAni();
    EXPECT_EQ(display.LiveSurfaces(), 0);
    EXPECT_EQ(LoadStaticGifAni("ten.gif"), nullptr);
    FinalizeStaticGifAni(); // twice is harmless
}

TEST_F(StaticGifTest, ADeferredClearLoadsOnBothRoads)
{
    // The encoder never clears its full table; the index bytes match what
    // the walk decodes, so the colours of the first pixel tell the frame.
    InitializeStaticGifAni();
    Write("anim.gif", anigif::NoisyAnimation(4, 472, 298, true));
    Write("one.gif", anigif::NoisyAnimation(1, 200, 100, true));
    AniHolder anim(LoadImageAni("anim.gif"));
    ASSERT_NE(anim.rec, nullptr);
    EXPECT_EQ(anim->nFrames, 4);
    TImageAni* one = LoadStaticGifAni("one.gif");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(GeometryOf(one), (Geometry{200, 100, 200, 100, 1, 1, 1}));
    Write("cleared.gif", anigif::NoisyAnimation(1, 200, 100, false));
    AniHolder cleared(LoadImageAni("cleared.gif"));
    ASSERT_NE(cleared.rec, nullptr);
    // Both encodings hold the same picture (the animation road cuts it into
    // tiles of 32).
    ASSERT_EQ(cleared->nTileWidth, 32);
    for (int y = 0; y < 100; y += 3)
        for (int x = 0; x < 200; x += 5)
            ASSERT_EQ(Pixel16(TImageAniTiles(one)[0], x, y),
                      Pixel16(cleared.Tile(y / 32 * cleared->nCols + x / 32), x % 32, y % 32))
                << x << ", " << y;
}

// Every tile's pixel rows of a record, tile after tile.
std::vector<uint8_t> RecordPixels(const TImageAni* rec)
{
    std::vector<uint8_t> out;
    const TImage* const* tiles = TImageAniTiles(rec);
    for (int t = 0; t < rec->nCols * rec->nRows * rec->nFrames; ++t)
        if (const TImage* tile = tiles[t])
            out.insert(out.end(), TImagePixels(tile), TImagePixels(tile) + size_t(tile->pitch) * tile->h);
    return out;
}

TEST_F(StaticGifTest, LoadsReuseTheKeptScratchWhateverItHolds)
{
    // Images larger than the decoder's inline buffer take their index bytes
    // from the kept scratch. A load after one that left it, and after a
    // kept block full of other bytes, gives the same pictures as a load
    // that found nothing kept; the GIF cache's release frees it.
    Write("anim.gif", anigif::NoisyAnimation(4, 472, 298, true));
    Write("one.gif", anigif::NoisyAnimation(1, 200, 100, false));
    for (const char* name : {"anim.gif", "one.gif"}) {
        platform::ReleaseKeptScratch();
        AniHolder fresh(LoadImageAni(name));
        ASSERT_NE(fresh.rec, nullptr) << name;
        const std::vector<uint8_t> expected = RecordPixels(fresh.rec);
        EXPECT_GT(platform::KeptScratchCapacity(), size_t(200 * 100)) << name;

        AniHolder again(LoadImageAni(name));
        ASSERT_NE(again.rec, nullptr) << name;
        EXPECT_EQ(RecordPixels(again.rec), expected) << name;

        size_t capacity = 0;
        void* dirty = platform::TakeScratch(platform::kKeptScratchBytes, &capacity);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xCC, capacity);
        platform::GiveScratch(dirty, capacity);
        AniHolder overDirty(LoadImageAni(name));
        ASSERT_NE(overDirty.rec, nullptr) << name;
        EXPECT_EQ(RecordPixels(overDirty.rec), expected) << name;
        EXPECT_EQ(platform::KeptScratchCapacity(), platform::kKeptScratchBytes) << name;
    }
    FinalizeStaticGifAni();
    EXPECT_EQ(platform::KeptScratchCapacity(), 0u);
}

TEST_F(StaticGifTest, AnImagesCodesLieInItsKeptBlock)
{
    // The codes gathered from an image's sub-blocks, more than the decoder
    // holds in itself, come after its index bytes in the kept block, not in
    // a block of their own that every load frees and asks the heap for
    // again.
    const std::string file = anigif::NoisyAnimation(1, 200, 100, false);
    Write("one.gif", file);
    platform::ReleaseKeptScratch();
    AniHolder one(LoadImageAni("one.gif"));
    ASSERT_NE(one.rec, nullptr);
    EXPECT_GT(platform::KeptScratchCapacity(), size_t(200 * 100) + file.size() / 2);
}

TEST(GifCompose, CutAndDamagedFilesFailCleanly)
{
    // Three images with local tables and control extensions: every prefix
    // and a few hundred damaged copies go through the whole decode; the
    // sanitizers watch for reads past the bytes and for leaks.
    Gif gif = Screen(9, 7, 2);
    Image a = WithControl(Img(1, 1, 5, 4, std::vector<uint8_t>(20, 3)), 2, true, 3);
    a.localTable = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    gif.images.push_back(a);
    std::vector<uint8_t> noise(63);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t((i * 5 + i / 3) & 7);
    gif.images.push_back(WithControl(Img(0, 0, 9, 7, noise), 3));
    gif.images.push_back(Img(4, 4, 6, 6, std::vector<uint8_t>(36, 1)));
    const std::string bytes = anigif::Build(gif);
    const size_t firstEnd = anigif::Head(gif).size() + anigif::ImageBlock(a, 8).size();
    {
        GifHolder whole(Open(bytes));
        ASSERT_NE(whole.gif, nullptr);
    }
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
        std::memcpy(copy.get(), bytes.data(), n);
        GifHolder cut(OpenGifMemory(copy.get(), n));
        // Every image's data must be followed by one more byte, so a cut
        // succeeds only inside the control extension after the first image,
        // where the walk ends with one image.
        EXPECT_EQ(cut.gif != nullptr, n > firstEnd && n <= firstEnd + 8) << n;
        if (cut.gif) {
            EXPECT_EQ(cut.gif->frameCount, 1);
        }
    }
    uint32_t seed = 1;
    for (int i = 0; i < 400; ++i) {
        std::string damaged = bytes;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            damaged[(seed >> 8) % damaged.size()] = char(seed >> 24);
        }
        GifHolder g(Open(damaged));
        if (g.gif) {
            for (int f = 0; f < g.gif->frameCount; ++f) {
                RgbHolder out;
                int w, h;
                GetGifFrameRGB(g.gif, f, &w, &h, &out.rgb, &out.mask);
            }
        }
    }
}
