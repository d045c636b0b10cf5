// The GIF road (frame by frame, colours from a table per frame, tiles copied
// and mended where the frame changed) against a plain reading of the rules:
// every frame composed whole onto its own screen-sized copy, then every
// tile pixel made with ComposeHi4444 of the inverted palette colours. Same
// tiles, byte for byte, on every corpus file and on generated animations.
#include <algorithm>
#include <cstring>
#include <random>

#include "ani/AniFixture.h"

using namespace anitest;

namespace {

struct PlainFrame {
    std::vector<uint8_t> pixels;  // screen-sized indexes
    std::vector<uint8_t> palette; // 256 x r, g, b; entries not given are 0
    uint8_t key;                  // the index whose mask is 0
};

// Composition exactly as the rules' table reads, one pixel at a time.
class PlainComposer final : public IGifImageSink {
public:
    int OnScreen(const GifScreen& s, size_t*) override
    {
        screen = s;
        canvas.assign(size_t(s.width) * s.height, s.background);
        return kGifOk;
    }
    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t) override
    {
        PlainFrame frame;
        const uint8_t* table = info.localTable ? info.localTable : screen.globalTable;
        const int entries = info.localTable ? info.localTableEntries : screen.globalTableEntries;
        if (!table)
            hasPalettes = false;
        frame.palette.assign(768, 0);
        if (table)
            std::copy(table, table + 3 * std::min(entries, 256), frame.palette.begin());
        const bool keyed = info.hasControl && info.transparentFlag;
        if (info.hasControl) {
            if (frames.empty() && keyed)
                std::fill(canvas.begin(), canvas.end(), info.transparentIndex);
            switch (info.disposal) {
            case GifDisposal::kNotSpecified:
            case GifDisposal::kKeep:
                Draw(&canvas, info, indices, keyed);
                frame.pixels = canvas;
                break;
            case GifDisposal::kBackground:
                Draw(&canvas, info, indices, keyed);
                frame.pixels = canvas;
                ForEachPixel(info, [&](size_t at, size_t) { canvas[at] = screen.background; });
                break;
            case GifDisposal::kPrevious:
                frame.pixels = canvas;
                Draw(&frame.pixels, info, indices, keyed);
                break;
            case GifDisposal::kUndrawn:
                frame.pixels = canvas;
            }
        } else {
            frame.pixels = canvas;
            Draw(&frame.pixels, info, indices, false);
        }
        frame.key = info.hasControl ? info.transparentIndex : 0;
        frames.push_back(std::move(frame));
        return kGifOk;
    }

    GifScreen screen{};
    std::vector<uint8_t> canvas;
    std::vector<PlainFrame> frames;
    bool hasPalettes = true;

private:
    // fn(screen offset, image offset) for each image pixel on the screen.
    template <class Fn>
    void ForEachPixel(const GifImageInfo& info, Fn fn) const
    {
        for (int y = 0; y < info.height; ++y)
            for (int x = 0; x < info.width; ++x) {
                const int sx = info.left + x, sy = info.top + y;
                if (sx < screen.width && sy < screen.height)
                    fn(size_t(sy) * screen.width + sx, size_t(y) * info.width + x);
            }
    }
    void Draw(std::vector<uint8_t>* dst, const GifImageInfo& info, const uint8_t* indices, bool keyed) const
    {
        ForEachPixel(info, [&](size_t at, size_t from) {
            if (!keyed || indices[from] != info.transparentIndex)
                (*dst)[at] = indices[from];
        });
    }
};

// "" when the road's record holds exactly the plain tiles, else what differs.
std::string CompareWithPlain(const std::string& bytes, bool* accepted = nullptr)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    PlainComposer plain;
    const int plainStatus = WalkGif(data, bytes.size(), &plain);
    const int W = plain.screen.width, H = plain.screen.height;
    const bool plainAccepts = plainStatus == kGifOk && plain.hasPalettes && W > 0 && H > 0;
    if (accepted)
        *accepted = plainAccepts;
    // The record a caller receives and the working record of the path images.
    for (GifTiles mode : {GifTiles::kOwned, GifTiles::kShared}) {
        AniHolder rec(LoadGifAniMemory(data, bytes.size(), kGifFileBudget, nullptr, mode));
        const std::string mark = mode == GifTiles::kOwned ? "owned tiles: " : "shared tiles: ";
        if (plainAccepts != (rec.rec != nullptr))
            return mark + (plainAccepts ? "the road refuses a file the rules accept"
                                        : "the road accepts a file the rules refuse");
        if (!plainAccepts)
            continue;
        const int s = ChooseTileSize(W, H);
        const bool whole = s >= W && s >= H;
        const int tw = whole ? W : s, th = whole ? H : s;
        const int cols = (W + tw - 1) / tw, rows = (H + th - 1) / th;
        const int frames = int(plain.frames.size());
        if (!(GeometryOf(rec.rec) == Geometry{tw, th, W, H, cols, rows, frames}))
            return mark + "geometry differs";
        for (int f = 0; f < frames; ++f) {
            const PlainFrame& frame = plain.frames[size_t(f)];
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const TImage* tile = rec.Tile((f * rows + r) * cols + c);
                    if (!tile || tile->w != tw || tile->h != th || tile->attrib != kAttrib4444)
                        return mark + "frame " + std::to_string(f) + ": tile " + std::to_string(r * cols + c) +
                               " is not made";
                    // A caller's record has a surface of its own in every entry.
                    if (mode == GifTiles::kOwned && f > 0 && tile == rec.Tile(((f - 1) * rows + r) * cols + c))
                        return mark + "frame " + std::to_string(f) + ": tile " + std::to_string(r * cols + c) +
                               " is the frame before's surface";
                    for (int y = 0; y < th; ++y)
                        for (int x = 0; x < tw; ++x) {
                            const int sx = c * tw + x, sy = r * th + y;
                            uint16_t want = 0; // pixels past the screen stay as the Display made them
                            if (sx < W && sy < H) {
                                const uint8_t k = frame.pixels[size_t(sy) * W + sx];
                                const uint8_t* rgb = &frame.palette[3 * size_t(k)];
                                want = ComposeHi4444(k == frame.key ? 0 : 255, uint8_t(255 - rgb[0]),
                                                     uint8_t(255 - rgb[1]), uint8_t(255 - rgb[2]));
                            }
                            if (Pixel16(tile, x, y) != want)
                                return mark + "frame " + std::to_string(f) + " differs at (" +
                                       std::to_string(sx) + ", " + std::to_string(sy) + ")";
                        }
                }
        }
    }
    return "";
}

// Animations that use every rule the road shortcuts: disposals 0-7, images
// without a control extension, transparency, local tables on some frames
// (sometimes the same as the one before), rectangles over the screen's
// edge, frames that change nothing, screens of one tile and of many.
std::string RandomAnimation(std::mt19937& rng)
{
    anigif::Gif gif;
    gif.width = uint16_t(1 + rng() % 150);
    gif.height = uint16_t(1 + rng() % 110);
    gif.background = uint8_t(rng() % 16);
    const bool global = rng() % 5 != 0;
    if (global)
        for (int i = 0; i < 16; ++i)
            gif.globalTable.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    std::vector<anigif::Rgb> local;
    for (int i = 0; i < 8; ++i)
        local.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    const int images = 1 + int(rng() % 7);
    for (int i = 0; i < images; ++i) {
        anigif::Image image;
        image.width = uint16_t(1 + rng() % (gif.width + 10));
        image.height = uint16_t(1 + rng() % (gif.height + 10));
        image.left = uint16_t(rng() % (gif.width + 4));
        image.top = uint16_t(rng() % (gif.height + 4));
        if (rng() % 4 == 0) // whole screen
            image.left = image.top = 0, image.width = gif.width, image.height = gif.height;
        image.control = rng() % 4 != 0;
        image.disposal = int(rng() % 8);
        image.transparent = rng() % 2 == 0;
        image.transparentIndex = uint8_t(rng() % 16);
        if (!global || rng() % 3 == 0)
            image.localTable = local;
        if (rng() % 4 == 0)
            local[rng() % local.size()].r ^= 0x80;
        image.minCodeSize = 4;
        image.indices.resize(size_t(image.width) * image.height);
        const unsigned colours = image.localTable.empty() ? 16 : 8;
        for (uint8_t& v : image.indices)
            v = uint8_t(rng() % colours);
        gif.images.push_back(std::move(image));
    }
    return anigif::Build(gif);
}

} // namespace

TEST_F(AniTest, GifRoadMatchesThePlainRulesOnTheCorpus)
{
    const std::filesystem::path dir = CorpusDir();
    if (dir.empty())
        GTEST_SKIP() << CorpusAbsent();
    const std::vector<std::filesystem::path> files = CorpusGifs(dir);
    int loaded = 0, real = 0;
    for (const auto& path : files) {
        bool accepted = false;
        EXPECT_EQ(CompareWithPlain(ReadFileBytes(path), &accepted), "") << path;
        loaded += accepted;
        // Every file of real encoders loads.
        const std::string folder = path.parent_path().filename().string();
        if (folder == "real" || folder == "made") {
            ++real;
            EXPECT_TRUE(accepted || path.filename() == "hippopotamus.interlaced.truncated.gif") << path;
        }
    }
    EXPECT_GT(real, 0);
    EXPECT_GT(loaded, 50);
}

namespace {

// A long screencast: a whole first frame, then many small rectangles over a
// screen of many tiles, with the transparent index moving among the indices
// the pixels show (so most frames change a table entry or two and the index
// sets of the tile places are asked for again and again), now and then a
// local table that changes one colour, and disposals 1, 2, 3 or none.
std::string LongScreencast(std::mt19937& rng, int frames)
{
    anigif::Gif gif;
    gif.width = uint16_t(100 + rng() % 120);
    gif.height = uint16_t(70 + rng() % 90);
    gif.background = uint8_t(rng() % 8);
    for (int i = 0; i < 8; ++i)
        gif.globalTable.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    for (int i = 0; i < frames; ++i) {
        anigif::Image image;
        if (i == 0) {
            image.width = gif.width;
            image.height = gif.height;
        } else {
            image.width = uint16_t(1 + rng() % 30);
            image.height = uint16_t(1 + rng() % 20);
            image.left = uint16_t(rng() % gif.width);
            image.top = uint16_t(rng() % gif.height);
        }
        image.control = rng() % 8 != 0;
        const int disposals[] = {1, 1, 1, 2, 3};
        image.disposal = disposals[rng() % 5];
        image.transparent = rng() % 2 == 0;
        image.transparentIndex = uint8_t(rng() % 8);
        if (rng() % 6 == 0) {
            image.localTable = gif.globalTable;
            image.localTable[rng() % 8].g ^= 0x40;
        }
        image.minCodeSize = 3;
        image.indices.resize(size_t(image.width) * image.height);
        const unsigned colours = 1 + rng() % 8;
        for (uint8_t& v : image.indices)
            v = uint8_t(rng() % colours);
        gif.images.push_back(std::move(image));
    }
    return anigif::Build(gif);
}

} // namespace

TEST_F(AniTest, GifRoadMatchesThePlainRulesOnGeneratedAnimations)
{
    std::mt19937 rng(15);
    int loaded = 0;
    for (int n = 0; n < 300; ++n) {
        bool accepted = false;
        EXPECT_EQ(CompareWithPlain(RandomAnimation(rng), &accepted), "") << "animation " << n;
        loaded += accepted;
    }
    EXPECT_GT(loaded, 200);
    // A deferred clear, frames of many tiles.
    bool accepted = false;
    EXPECT_EQ(CompareWithPlain(anigif::NoisyAnimation(3, 300, 140, true), &accepted), "");
    EXPECT_TRUE(accepted);
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(CompareWithPlain(LongScreencast(rng, 80), &accepted), "") << "screencast " << n;
        EXPECT_TRUE(accepted);
    }
}

namespace {

// A GIF of `images` images of w x h pixels (index 0, no colour table given
// unless `table`) on a screen of W x H.
std::string Bomb(int W, int H, int images, int w, int h, bool table)
{
    anigif::Gif gif;
    gif.width = uint16_t(W);
    gif.height = uint16_t(H);
    if (table)
        gif.globalTable = {{0, 0, 0}, {255, 255, 255}};
    for (int i = 0; i < images; ++i) {
        anigif::Image image;
        image.left = image.top = uint16_t(i);
        image.width = uint16_t(w);
        image.height = uint16_t(h);
        // One pixel of data: the rest of the image is never reached.
        image.data = anigif::ImageData({4, 0, 5}, 2);
        gif.images.push_back(image);
    }
    return anigif::Build(gif);
}

} // namespace

// Keeps the size of every image a screen-composing walk hands over.
class KeptSizes final : public IGifImageSink {
public:
    int OnScreen(const GifScreen& s, size_t*) override
    {
        screen = s;
        return kGifOk;
    }
    int OnImage(const GifImageInfo& info, const uint8_t*, size_t) override
    {
        sizes.push_back(size_t(info.width) * info.height);
        return kGifOk;
    }
    bool KeepsScreenPartOnly() const override { return true; }
    GifScreen screen{};
    std::vector<size_t> sizes;
};

TEST_F(AniTest, GifBombsAreRefusedOrHeldToTheScreen)
{
    // 64 frames of 2000 x 2000 from a kilobyte: their tiles are past the
    // budget, so nothing is made.
    const std::string frames = Bomb(2000, 2000, 64, 1, 1, true);
    EXPECT_LT(frames.size(), 1024u);
    int status = kGifOk;
    EXPECT_EQ(LoadGifAniMemory(reinterpret_cast<const uint8_t*>(frames.data()), frames.size(), kGifFileBudget,
                               &status),
              nullptr);
    EXPECT_EQ(status, kGifBudget) << GifStatusName(status);
    Write("frames.gif", frames);
    EXPECT_EQ(LoadImageAni("frames.gif"), nullptr);
    EXPECT_EQ(display.SurfacesCreated(), 0);

    // A 16383 x 16384 image on a 1 x 1 screen: only its one pixel on the
    // screen is handed over, and only what its few codes reach is held;
    // without colours the road then fails, with them it gives the one-pixel
    // frame.
    for (bool colours : {false, true}) {
        SCOPED_TRACE(colours ? "colours" : "no colour table");
        const std::string big = Bomb(1, 1, 1, 16383, 16384, colours);
        EXPECT_LT(big.size(), 64u);
        const auto* data = reinterpret_cast<const uint8_t*>(big.data());
        KeptSizes kept;
        EXPECT_EQ(WalkGif(data, big.size(), &kept), kGifOk);
        EXPECT_EQ(kept.sizes, std::vector<size_t>{1});
        EXPECT_LT(kept.screen.largestHeld, size_t(64) << 10) << "index bytes held for the image";
        AniHolder rec(LoadGifAniMemory(data, big.size(), kGifFileBudget, &status));
        EXPECT_EQ(status, colours ? kGifOk : kGifNoPalette) << GifStatusName(status);
        if (colours) {
            ASSERT_NE(rec.rec, nullptr);
            EXPECT_EQ(GeometryOf(rec.rec), (Geometry{1, 1, 1, 1, 1, 1, 1}));
        }
    }
}

TEST_F(AniTest, TheGifBudgetCountsWhatTheRoadHolds)
{
    // Three frames of 100 x 70 (tiles of 32: 4 x 3 a frame) from images of
    // at most 60 x 50 pixels.
    anigif::Gif gif;
    gif.width = 100;
    gif.height = 70;
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};
    for (int i = 0; i < 3; ++i) {
        anigif::Image image;
        image.left = uint16_t(10 * i);
        image.width = uint16_t(40 + 10 * i);
        image.height = uint16_t(30 + 10 * i);
        image.control = true;
        image.disposal = i;
        image.indices.assign(size_t(image.width) * image.height, uint8_t(i + 1));
        gif.images.push_back(image);
    }
    const std::string bytes = anigif::Build(gif);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // What the road holds, counted here from its parts: the file and its
    // gathered codes, canvas and saved copy, kGifMarkBytes per tile
    // position, the record, each surface allocated (head and rows), and the
    // largest image's index bytes (the last one, 60 x 50).
    const size_t tileBytes = sizeof(TImage) + 32 * 32 * 2;
    const size_t fixed = 2 * bytes.size() + 2 * 100 * 70 + 12 * kGifMarkBytes + offsetof(TImageAni, pTiles) +
                         3 * 12 * sizeof(TImage*) + 60 * 50;
    for (GifTiles mode : {GifTiles::kOwned, GifTiles::kShared}) {
        const bool owned = mode == GifTiles::kOwned;
        SCOPED_TRACE(owned ? "owned tiles" : "shared tiles");
        // The surfaces really allocated: every entry's when each owns one,
        // else each distinct one once.
        size_t surfaces = 0;
        {
            AniHolder rec(LoadGifAniMemory(data, bytes.size(), kGifFileBudget, nullptr, mode));
            ASSERT_NE(rec.rec, nullptr);
            for (int t = 0; t < 3 * 12; ++t) {
                ASSERT_EQ(rec.Tile(t)->h * rec.Tile(t)->pitch, 32 * 32 * 2);
                surfaces += t < 12 || rec.Tile(t) != rec.Tile(t - 12);
            }
            EXPECT_EQ(surfaces == 36, owned);
        }
        const size_t bound = fixed + surfaces * tileBytes;
        int status = kGifOk;
        {
            AniHolder rec(LoadGifAniMemory(data, bytes.size(), bound, &status, mode));
            EXPECT_NE(rec.rec, nullptr) << GifStatusName(status);
        }
        // One byte short: refused, before a surface is made when every
        // entry owns one, else when the surface that does not fit is made;
        // nothing is left either way.
        const int before = display.SurfacesCreated();
        EXPECT_EQ(LoadGifAniMemory(data, bytes.size(), bound - 1, &status, mode), nullptr);
        EXPECT_EQ(status, kGifBudget) << GifStatusName(status);
        if (owned) {
            EXPECT_EQ(display.SurfacesCreated(), before);
        }
        EXPECT_EQ(display.LiveSurfaces(), 0);
        // A failed allocation on the way is a clean failure.
        for (int at : owned ? std::vector<int>{1, 13, 36} : std::vector<int>{1, 12}) {
            display.FailSurfaceAt(at);
            EXPECT_EQ(LoadGifAniMemory(data, bytes.size(), kGifFileBudget, &status, mode), nullptr) << at;
            EXPECT_EQ(status, kGifMemory) << at;
            EXPECT_EQ(display.LiveSurfaces(), 0) << at;
            display.FailSurfaceAt(0);
        }
    }
}

namespace {

// Every image of a walk, whole or only its part on the screen.
class Images final : public IGifImageSink {
public:
    explicit Images(bool screenPart) : m_screenPart(screenPart) {}
    int OnScreen(const GifScreen&, size_t*) override { return kGifOk; }
    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t) override
    {
        widths.push_back(info.width);
        pixels.emplace_back(indices, indices + size_t(info.width) * info.height);
        return kGifOk;
    }
    bool KeepsScreenPartOnly() const override { return m_screenPart; }
    std::vector<int> widths;
    std::vector<std::vector<uint8_t>> pixels;

private:
    bool m_screenPart;
};

} // namespace

TEST(GifScreenPart, DecodesAsTheWholeImageDoes)
{
    // Images over the screen's edge, from real codes and from random ones
    // (bad first codes, codes past the table, minimum code sizes up to 12,
    // too many pixels, deferred clears): the walk that keeps only the part on
    // the screen gives the same status and the same bytes there.
    std::mt19937 rng(16);
    int agreeOk = 0;
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        anigif::Gif gif;
        gif.width = uint16_t(1 + rng() % 40);
        gif.height = uint16_t(1 + rng() % 40);
        gif.globalTable.resize(4);
        anigif::Image image;
        image.left = uint16_t(rng() % 30);
        image.top = uint16_t(rng() % 30);
        image.width = uint16_t(1 + rng() % 70);
        image.height = uint16_t(1 + rng() % 70);
        const int minCodeSize = n % 3 == 2 ? 12 : 2 + int(rng() % 7);
        std::vector<uint16_t> codes;
        if (n % 3 == 0) {
            std::vector<uint8_t> indices(size_t(image.width) * image.height);
            for (uint8_t& v : indices)
                v = uint8_t(rng() % 3 == 0 ? rng() % (1u << std::min(minCodeSize, 8)) : 1);
            codes = anigif::LzwCodes(indices, minCodeSize, rng() % 2 == 0);
        } else {
            codes.push_back(uint16_t(1u << minCodeSize));
            const int count = 1 + int(rng() % 600);
            for (int k = 0; k < count; ++k)
                codes.push_back(uint16_t(rng() % ((1u << minCodeSize) + 10 + (rng() % 2 ? 4000 : 0))));
        }
        image.data = anigif::ImageData(codes, minCodeSize);
        gif.images.push_back(image);
        const std::string bytes = anigif::Build(gif);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        Images whole(false), part(true);
        const int a = WalkGif(data, bytes.size(), &whole);
        const int b = WalkGif(data, bytes.size(), &part);
        ASSERT_EQ(a, b) << GifStatusName(a) << " / " << GifStatusName(b);
        if (a != kGifOk)
            continue;
        ++agreeOk;
        const size_t keptW = image.left < gif.width ? std::min<size_t>(image.width, gif.width - image.left) : 0;
        const size_t keptH = image.top < gif.height ? std::min<size_t>(image.height, gif.height - image.top) : 0;
        ASSERT_EQ(part.pixels[0].size(), keptW * keptH);
        for (size_t y = 0; y < keptH; ++y)
            for (size_t x = 0; x < keptW; ++x)
                ASSERT_EQ(part.pixels[0][y * keptW + x], whole.pixels[0][y * image.width + x]) << x << ", " << y;
    }
    EXPECT_GT(agreeOk, 100);
}

TEST(GifScreenPart, DecodesAsTheWholeImageDoesWithAFullTable)
{
    // Images of up to 250 x 250 over the screen's edge whose codes fill the
    // table to its last entry (4095) and go on without a clear, some with a
    // clear and a second full table after: the part on the screen is the
    // same as the whole image's there, and so is the status.
    std::mt19937 rng(41);
    int full = 0;
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(n);
        const int minCodeSize = 2 + n % 7;
        const uint32_t clear = 1u << minCodeSize;
        anigif::Gif gif;
        gif.width = uint16_t(1 + rng() % 200);
        gif.height = uint16_t(1 + rng() % 200);
        gif.globalTable.resize(size_t(1) << minCodeSize);
        anigif::Image image;
        image.width = uint16_t(200 + rng() % 51);
        image.height = uint16_t(200 + rng() % 51);
        image.left = uint16_t(rng() % gif.width);
        image.top = uint16_t(rng() % gif.height);
        // Codes of the table as it stands: mostly recent ones (long strings),
        // now and then the next free one, kept to the image's pixels.
        const size_t pixels = size_t(image.width) * image.height;
        std::vector<uint32_t> lengths(4096, 1);
        std::vector<uint16_t> codes{uint16_t(clear)};
        uint32_t next = clear + 2, prev = 0;
        size_t pos = 0, codesWhenFull = 0;
        bool first = true, filled = false;
        const size_t afterFull = 500 + rng() % 1500;
        const bool clearAgain = n % 3 == 0;
        while (true) {
            if (next == 4096 && ++codesWhenFull > afterFull) {
                if (!clearAgain || filled)
                    break;
                filled = true;
                codes.push_back(uint16_t(clear));
                next = clear + 2;
                first = true;
                codesWhenFull = 0;
            }
            uint32_t code;
            if (first)
                code = rng() % clear;
            else if (rng() % 50 == 0)
                code = next < 4096 ? next : 4095;
            else if (rng() % 3 == 0 && next > clear + 2)
                code = next - 1 - rng() % std::min<uint32_t>(next - clear - 2, 64);
            else {
                code = rng() % next;
                if (code == clear || code == clear + 1)
                    code = rng() % clear;
            }
            const uint32_t len = first ? 1 : code < next ? lengths[code] : lengths[prev] + 1;
            if (pos + len > pixels)
                break;
            codes.push_back(uint16_t(code));
            pos += len;
            if (!first && next < 4096)
                lengths[next++] = lengths[prev] + 1;
            prev = code < next || first ? code : next - 1;
            first = false;
        }
        if (next == 4096 && codesWhenFull > 0)
            ++full;
        codes.push_back(uint16_t(clear + 1));
        image.data = anigif::ImageData(codes, minCodeSize);
        gif.images.push_back(image);
        const std::string bytes = anigif::Build(gif);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        Images whole(false), part(true);
        const int a = WalkGif(data, bytes.size(), &whole);
        const int b = WalkGif(data, bytes.size(), &part);
        ASSERT_EQ(a, kGifOk) << GifStatusName(a);
        ASSERT_EQ(b, kGifOk) << GifStatusName(b);
        const size_t keptW = std::min<size_t>(image.width, gif.width - image.left);
        const size_t keptH = std::min<size_t>(image.height, gif.height - image.top);
        ASSERT_EQ(part.pixels[0].size(), keptW * keptH);
        for (size_t y = 0; y < keptH; ++y)
            for (size_t x = 0; x < keptW; ++x)
                ASSERT_EQ(part.pixels[0][y * keptW + x], whole.pixels[0][y * image.width + x]) << x << ", " << y;
    }
    EXPECT_GT(full, 40) << "streams whose table stays full";
}

// A working record becomes display handles, one for every entry: its
// frames x tiles x surface bytes must stay within the file's budget, though
// the road makes only the surfaces that change. N frames of one pixel in the
// first of two 512 x 512 tiles (the second made once): refused exactly from
// the N whose entries pass the budget.
TEST_F(AniTest, SharedRecordsAreHeldToTheFilesBudgetForEveryEntry)
{
    const uint64_t surfaceBytes = sizeof(TImage) + 2 * 512 * 512;
    bool loaded = false, refused = false;
    for (int frames = 4; frames <= 20; ++frames) {
        anigif::Gif gif;
        gif.width = 1024;
        gif.height = 512;
        gif.globalTable = {{0, 0, 0}, {255, 255, 255}};
        for (int i = 0; i < frames; ++i) {
            anigif::Image image;
            image.width = image.height = 1;
            image.indices = {uint8_t(i & 1)};
            gif.images.push_back(image);
        }
        const std::string bytes = anigif::Build(gif);
        const bool fits = uint64_t(frames) * 2 * surfaceBytes <= GifBudgetOfFile(bytes.size());
        int status = kGifOk;
        AniHolder rec(LoadGifAniMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kGifFileBudget,
                                       &status, GifTiles::kShared));
        EXPECT_EQ(rec.rec != nullptr, fits) << frames << " frames, " << GifStatusName(status);
        if (!fits) {
            EXPECT_EQ(status, kGifBudget) << frames << " frames";
        }
        (fits ? loaded : refused) = true;
    }
    EXPECT_TRUE(loaded && refused); // the boundary lies within the frames tried
}

TEST_F(AniTest, UnchangedTilesAreTheSurfacesOfTheFrameBefore)
{
    // 96 x 64: six tiles of 32, place p (row-major) showing index 10 + p.
    anigif::Gif gif;
    gif.width = 96;
    gif.height = 64;
    for (int i = 0; i < 32; ++i)
        gif.globalTable.push_back({uint8_t(8 * i), uint8_t(100 + i), uint8_t(200 - i)});
    auto image = [](int left, int top, int w, int h, uint8_t key, std::vector<uint8_t> indices) {
        anigif::Image im;
        im.left = uint16_t(left);
        im.top = uint16_t(top);
        im.width = uint16_t(w);
        im.height = uint16_t(h);
        im.control = true;
        im.disposal = 1;
        im.transparentIndex = key;
        im.indices = std::move(indices);
        return im;
    };
    std::vector<uint8_t> screen(96 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            screen[size_t(y) * 96 + x] = uint8_t(10 + (y / 32) * 3 + x / 32);
    gif.images.push_back(image(0, 0, 96, 64, 0, screen));
    gif.images.push_back(image(40, 8, 4, 4, 0, std::vector<uint8_t>(16, 20))); // inside place 1
    gif.images.push_back(image(70, 40, 1, 1, 0, {15}));                      // place 5, nothing seen changes
    // Index 13 (place 3 only) becomes the transparent one: its tile shows
    // another colour; place 5 is drawn over again.
    gif.images.push_back(image(75, 40, 1, 1, 13, {15}));
    gif.images.push_back(image(0, 0, 96, 64, 13, screen)); // every pixel drawn, the same as before
    const std::string bytes = anigif::Build(gif);
    ASSERT_EQ(CompareWithPlain(bytes), "");

    // The working record of the path images (a caller's record has a
    // surface of its own in every entry, as CompareWithPlain checks).
    AniHolder rec(LoadGifAniMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kGifFileBudget,
                                   nullptr, GifTiles::kShared));
    ASSERT_NE(rec.rec, nullptr);
    ASSERT_EQ(GeometryOf(rec.rec), (Geometry{32, 32, 96, 64, 3, 2, 5}));
    // Per frame, the places whose tile is a surface of its own.
    const std::vector<std::vector<int>> made = {{0, 1, 2, 3, 4, 5}, {1}, {5}, {3, 5}, {0, 1, 2, 3, 4, 5}};
    for (int f = 1; f < 5; ++f)
        for (int p = 0; p < 6; ++p) {
            const bool own = std::count(made[size_t(f)].begin(), made[size_t(f)].end(), p) > 0;
            EXPECT_EQ(rec.Tile(f * 6 + p) != rec.Tile((f - 1) * 6 + p), own) << "frame " << f << ", place " << p;
        }
    EXPECT_EQ(display.LiveSurfaces(), 6 + 1 + 1 + 2 + 6);
    DestroyImageAni(&rec.rec);
    EXPECT_EQ(display.LiveSurfaces(), 0); // each once: the display aborts on a second release
}

// A frame whose table changes in more entries than the road lists: a place
// that shows only the last of them still gets its new colour.
TEST_F(AniTest, ManyChangedEntriesChangeEveryPlaceThatShowsOne)
{
    anigif::Gif gif;
    gif.width = 96;
    gif.height = 64;
    for (int i = 0; i < 32; ++i)
        gif.globalTable.push_back({uint8_t(8 * i), uint8_t(100 + i), uint8_t(200 - i)});
    std::vector<uint8_t> screen(96 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const int place = (y / 32) * 3 + x / 32;
            screen[size_t(y) * 96 + x] = uint8_t(place == 5 ? 16 : 20 + place);
        }
    for (int f = 0; f < 2; ++f) {
        anigif::Image im;
        im.width = uint16_t(f == 0 ? 96 : 1);
        im.height = uint16_t(f == 0 ? 64 : 1);
        im.control = true;
        im.disposal = 1;
        im.transparentIndex = 31;
        im.indices = f == 0 ? screen : std::vector<uint8_t>{20};
        if (f == 1) {
            // Entries 0 to 16 of a copy of the global table changed.
            im.localTable = gif.globalTable;
            for (int i = 0; i <= 16; ++i)
                im.localTable[size_t(i)] = {uint8_t(255 - i), 7, 9};
        }
        gif.images.push_back(std::move(im));
    }
    ASSERT_EQ(CompareWithPlain(anigif::Build(gif)), "");
}

// A host whose first surface comes back a row short: that place's tile
// does not stand in for the next frame, which gets a surface of its own as
// asked for, while the places of the asked-for shape that nothing changed
// keep theirs.
TEST_F(AniTest, ATileOfAnotherShapeIsNotKeptForTheNextFrame)
{
    class FirstShortDisplay final : public refhost::RefDisplay {
    public:
        TImage* CreateSurface(int width, int height, int attrib) override
        {
            return RefDisplay::CreateSurface(width, made++ == 0 ? height - 1 : height, attrib);
        }
        int made = 0;
    } shortFirst;
    anigif::Gif gif;
    gif.width = 96;
    gif.height = 64;
    for (int i = 0; i < 16; ++i)
        gif.globalTable.push_back({uint8_t(16 * i), uint8_t(100 + i), uint8_t(200 - i)});
    for (int f = 0; f < 3; ++f) {
        anigif::Image im;
        im.left = uint16_t(f == 0 ? 0 : 40 + f);
        im.top = uint16_t(f == 0 ? 0 : 8);
        im.width = uint16_t(f == 0 ? 96 : 4);
        im.height = uint16_t(f == 0 ? 64 : 4);
        im.control = true;
        im.disposal = 1;
        im.indices.assign(size_t(im.width) * im.height, uint8_t(3 + f));
        gif.images.push_back(std::move(im));
    }
    const std::string bytes = anigif::Build(gif);
    SetLibDisplay(&shortFirst);
    TImageAni* rec = LoadGifAniMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kGifFileBudget,
                                      nullptr, GifTiles::kShared);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(GeometryOf(rec), (Geometry{32, 32, 96, 64, 3, 2, 3}));
    TImage* const* tiles = TImageAniTiles(rec);
    EXPECT_EQ(tiles[0]->h, 31);
    EXPECT_NE(tiles[6], tiles[0]);
    EXPECT_EQ(tiles[6]->h, 32);
    EXPECT_EQ(tiles[12], tiles[6]); // of its shape from then on
    for (int f = 1; f < 3; ++f) {
        EXPECT_NE(tiles[f * 6 + 1], tiles[(f - 1) * 6 + 1]) << "frame " << f; // drawn over
        for (int p = 2; p < 6; ++p)
            EXPECT_EQ(tiles[f * 6 + p], tiles[(f - 1) * 6 + p]) << "frame " << f << ", place " << p;
    }
    DestroyImageAni(&rec);
    EXPECT_EQ(shortFirst.LiveSurfaces(), 0);
    SetLibDisplay(&display);
}

TEST_F(AniTest, SharedTilesAreDestroyedAndReplacedOnce)
{
    // Two places of three frames: place 0 one surface throughout, place 1
    // a surface of frame 0 that a caller put in frame 2 as well.
    AniHolder rec(CreateImageAni(4, 4, 8, 4, 3));
    ASSERT_NE(rec.rec, nullptr);
    TImage** tiles = TImageAniTiles(rec.rec);
    TImage* a = CreateImage(4, 4, kAttrib4444);
    TImage* b = CreateImage(4, 4, kAttrib4444);
    TImage* c = CreateImage(4, 4, kAttrib4444);
    tiles[0] = tiles[2] = tiles[4] = a;
    tiles[1] = tiles[5] = b;
    tiles[3] = c;
    EXPECT_TRUE(SharesImageAniTile(rec.rec, 0));
    EXPECT_TRUE(SharesImageAniTile(rec.rec, 5));
    EXPECT_FALSE(SharesImageAniTile(rec.rec, 3));

    // A copy for entry 2 alone, with the same pixels.
    std::memset(TImagePixels(a), 0x5A, size_t(a->h) * size_t(a->pitch));
    ASSERT_TRUE(UnshareImageAniTile(rec.rec, 2));
    EXPECT_NE(tiles[2], a);
    EXPECT_EQ(std::memcmp(TImagePixels(tiles[2]), TImagePixels(a), size_t(a->h) * size_t(a->pitch)), 0);
    ASSERT_TRUE(UnshareImageAniTile(rec.rec, 3)); // not shared: stays
    EXPECT_EQ(tiles[3], c);
    EXPECT_EQ(display.LiveSurfaces(), 4);

    // Replacing a shared entry keeps the surface for the others; replacing
    // the last holder destroys it.
    ReplaceImageAniTile(rec.rec, 0, CreateImage(4, 4, kAttrib4444));
    EXPECT_EQ(display.LiveSurfaces(), 5);
    ReplaceImageAniTile(rec.rec, 4, CreateImage(4, 4, kAttrib4444));
    EXPECT_EQ(display.LiveSurfaces(), 5);
    DestroyImageAni(&rec.rec);
    EXPECT_EQ(display.LiveSurfaces(), 0);
}
