// The GIF road (frame by frame, colours from a table per frame, tiles copied
// and mended where the frame changed) against a plain reading of the rules:
// every frame composed whole onto its own screen-sized copy, then every
// tile pixel made with ComposeHi4444 of the inverted palette colours. Same
// tiles, byte for byte, on every corpus file and on generated animations.
#include <algorithm>
#include <random>

#include "AniFixture.h"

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
            case 0:
            case 1:
                Draw(&canvas, info, indices, keyed);
                frame.pixels = canvas;
                break;
            case 2:
                Draw(&canvas, info, indices, keyed);
                frame.pixels = canvas;
                ForEachPixel(info, [&](size_t at, size_t) { canvas[at] = screen.background; });
                break;
            case 3:
                frame.pixels = canvas;
                Draw(&frame.pixels, info, indices, keyed);
                break;
            default:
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
    AniHolder rec(LoadGifAniMemory(data, bytes.size()));
    const int W = plain.screen.width, H = plain.screen.height;
    const bool plainAccepts = plainStatus == kGifOk && plain.hasPalettes && W > 0 && H > 0;
    if (accepted)
        *accepted = plainAccepts;
    if (plainAccepts != (rec.rec != nullptr))
        return plainAccepts ? "the road refuses a file the rules accept" : "the road accepts a file the rules refuse";
    if (!plainAccepts)
        return "";
    const int s = ChooseTileSize(W, H);
    const bool whole = s >= W && s >= H;
    const int tw = whole ? W : s, th = whole ? H : s;
    const int cols = (W + tw - 1) / tw, rows = (H + th - 1) / th;
    const int frames = int(plain.frames.size());
    if (!(GeometryOf(rec.rec) == Geometry{tw, th, W, H, cols, rows, frames}))
        return "geometry differs";
    for (int f = 0; f < frames; ++f) {
        const PlainFrame& frame = plain.frames[size_t(f)];
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const TImage* tile = rec.Tile((f * rows + r) * cols + c);
                if (!tile || tile->w != tw || tile->h != th || tile->attrib != kAttrib4444)
                    return "frame " + std::to_string(f) + ": tile " + std::to_string(r * cols + c) + " is not made";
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
                            return "frame " + std::to_string(f) + " differs at (" + std::to_string(sx) + ", " +
                                   std::to_string(sy) + ")";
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
        GTEST_SKIP() << "the GIF corpus is absent (or RM2_SOURCE_DIR is not set)";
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
}
