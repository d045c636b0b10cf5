/*
 * Draws a fixed set of small test pictures and writes them as a tree of sample files.
 * WriteSampleTree drives it: for an ID image it takes a recipe, has the picture function draw each
 * frame, turns the frames into library surfaces and packs them into a frame file; the animation,
 * the GIFs, the tables and the metadata have builders of their own. Each file's outcome is
 * recorded, so a tool error in one does not stop the next. The last step changes the working
 * directory for a while to make the library write its error log, and needs the item table already
 * on disk.
 */
#include "Sample.h"

#include <cstring>
#include <unistd.h>

#include "Bytes.h"
#include "Cli.h"
#include "SampleTexts.h"
#include "Writers.h"

namespace resmod {
namespace {

// IDs of the sample frame files: type in bits 16-23, city or split number in
// bits 24-31, number in bits 0-15.
constexpr unsigned kGrassID = (31u << 24) | (1u << 16) | 7u;   // CC, city MCH, 7
// Worked out, this is 0x3009000C: 48 is 0x30, 9 is 0x09 and 12 is 0x000C. The low 16 bits are also
// stored in the file as imageWord.
constexpr unsigned kTreeID = (48u << 24) | (9u << 16) | 12u;   // SM, city TXZ, 12
constexpr unsigned kHouseID = (52u << 24) | (45u << 16) | 3u;  // JZ, city WC, 3
constexpr unsigned kHeroID = (3u << 24) | (200u << 16) | 1002; // character 1002003
constexpr unsigned kSparkID = (2u << 24) | (201u << 16) | 15u; // magic 15, sub-index 2
constexpr unsigned kPotionID = (202u << 16) | 42u;             // item 42

// Maps 0..last linearly onto 0..255, rounding down: Ramp(10, 47) is 2550 / 47 = 54. A last of 0
// gives 0 instead of dividing by zero; v has to stay within 0..last or the cast wraps.
uint8_t Ramp(int v, int last) { return uint8_t(last > 0 ? v * 255 / last : 0); }

const Rgba kDiscColours[6] = {{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255},
                              {255, 128, 0, 255}, {0, 255, 0, 255},   {255, 255, 255, 255}};
// Multiples of 16, so that 4444 keeps them exactly.
const Rgba kHeroColours[4] = {{240, 48, 48, 255}, {48, 208, 48, 255}, {48, 96, 240, 255}, {240, 208, 48, 255}};

std::string Digits(int n) { return std::to_string(n); }

} // namespace

// The direction shows in the blue channel (64 or 192), the running frame number g in the digit and
// the disc colour. With 2 directions of 3 frames g runs 0..5, so no two frames are alike and a
// mixed-up frame order can be seen.
Picture GrassFrame(int d, int g)
{
    Picture p(48, 40);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            p.Set(x, y, {Ramp(x, p.w - 1), Ramp(y, p.h - 1), uint8_t(d ? 192 : 64), 255});
    FillDisc(p, 24, 24, 10, kDiscColours[g % 6]);
    DrawText(p, 2, 2, Digits(g).c_str(), 2, kWhite);
    return p;
}

Picture TreeFrame(int g)
{
    // Multiples of 8, so that 1555 keeps them exactly.
    Picture p(40, 48);
    p.Fill(17, 30, 6, 18, {136, 80, 32, 255});
    // Green is 120, 152, 184 and 216 for frames 0 to 3. From g = 5 on the sum passes 255 and the
    // cast would wrap. What neither trunk, disc nor digit covers stays clear, which gives the
    // 1-bit alpha something to keep.
    FillDisc(p, 20, 17, 14, {40, uint8_t(120 + 32 * g), 48, 255});
    DrawText(p, 2, 2, Digits(g).c_str(), 2, kWhite);
    return p;
}

Picture HouseFrame(int g)
{
    // One colour per 4x4 block, every colour a 5:6:5 value, so DXT1 keeps
    // the picture exactly; the bottom block row holds two-colour blocks.
    Picture p(64, 48);
    for (int by = 0; by < 12; ++by)
        for (int bx = 0; bx < 16; ++bx) {
            // Spreads the block indices over the full 5-bit and 6-bit ranges: bx 0..15 gives 0..31
            // and by 0..11 gives 0..63, so bx = 7 becomes 217 / 15 = 14. Blue tells frame 0 from
            // the others.
            Rgba c{Expand5(uint32_t(bx * 31 / 15)), Expand6(uint32_t(by * 63 / 11)), Expand5(g ? 24 : 8), 255};
            p.Fill(bx * 4, by * 4, 4, 4, c);
        }
    // The digit in blocks: one glyph cell per block, from block (1, 1).
    for (int cy = 0; cy < 7; ++cy)
        for (int cx = 0; cx < 5; ++cx)
            if (GlyphCell(char('0' + g % 10), cx, cy))
                p.Fill((1 + cx) * 4, (1 + cy) * 4, 4, 4, kWhite);
    // A checker of 2x2 cells over the last block row. At y = 44 the pixels x = 0 and 1 are red (0
    // + 22 is even), x = 2 and 3 blue, so every 4x4 block here holds exactly two colours, which
    // fit the two end colours of a DXT1 block.
    for (int y = 44; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            p.Set(x, y, (((x >> 1) + (y >> 1)) & 1) ? Rgba{0, 0, 255, 255} : Rgba{255, 0, 0, 255});
    return p;
}

Picture HeroFrame(int d, int g)
{
    Picture p(32, 48);
    FillDisc(p, 16, 10, 7, {240, 192, 160, 255});
    p.Fill(8, 18, 16, 22, kHeroColours[d % 4]);
    // Odd frames spread the feet: they start at x = 8 and 19 instead of 10 and 17. With two frames
    // per direction g % 2 equals the frame number within the direction, so every direction gets
    // the same two steps.
    int step = (g % 2) ? 2 : 0;
    p.Fill(10 - step, 40, 5, 8, {64, 48, 32, 255});
    p.Fill(17 + step, 40, 5, 8, {64, 48, 32, 255});
    DrawText(p, 11, 22, Digits(g).c_str(), 2, kWhite);
    return p;
}

Picture SparkFrame(int g)
{
    // Per block one alpha: a core of 2x2 blocks, a halo around it, clear
    // outside; the digit adds white to the core blocks, two colours each.
    static const Rgba kColours[4] = {{Expand5(31), Expand6(63), Expand5(0), 255},
                                     {Expand5(31), Expand6(0), Expand5(31), 255},
                                     {Expand5(0), Expand6(63), Expand5(31), 255},
                                     {Expand5(31), Expand6(32), Expand5(0), 255}};
    Picture p(32, 32);
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            // Squared distance from the middle of the 8x8 block grid, hence the squared radii
            // below. Block (3, 3) gives 0.25 + 0.25 = 0.5 and is core; block (2, 3) gives 2.25 +
            // 0.25 = 2.5, just over 2.25, and falls in the halo.
            double dx = bx + 0.5 - 4, dy = by + 0.5 - 4, dist = dx * dx + dy * dy;
            Rgba c = kColours[g % 4];
            if (dist < 1.5 * 1.5)
                c.a = 255;
            else if (dist < 2.9 * 2.9)
                c.a = 160;
            else
                c = kClear;
            p.Fill(bx * 4, by * 4, 4, 4, c);
        }
    // At scale 1 the glyph covers x 14..18 and y 12..18, inside the opaque core at 12..19. Moving
    // it into the halo would mix alpha 255 and 160 within a block.
    DrawText(p, 14, 12, Digits(g % 10).c_str(), 1, kWhite);
    return p;
}

Picture PotionFrame()
{
    // The neck and disc use multiples of 16, like kHeroColours, since this picture is stored as
    // 4444 too.
    Picture p(32, 32);
    p.Fill(13, 4, 6, 8, {160, 160, 176, 255});
    FillDisc(p, 16, 21, 10, {48, 96, 224, 255});
    DrawText(p, 14, 17, "0", 1, kWhite);
    return p;
}

Picture BannerFrame(int g)
{
    Picture p(96, 80);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            p.Set(x, y, {Ramp(x, p.w - 1), 128, Ramp(y, p.h - 1), 255});
    DrawText(p, 33, 19, Digits(g).c_str(), 6, kWhite);
    // The square starts at x = 8, 38 or 68 for frames 0 to 2, so in each frame it lies in another
    // 32-pixel tile column. Its rows 64..75 belong to the third tile row, of which the picture has
    // just 16 lines.
    p.Fill(8 + 30 * g, 64, 12, 12, kBlack);
    return p;
}

const std::vector<SampleImage>& SampleImages()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. An ID of 0 marks an image that is loaded by path. WriteSampleTree finds its
    // descriptions here by ID, so a new ID image needs a row here as well as a recipe there.
    static const std::vector<SampleImage> images = {
        {"CC_MCH_0007", kGrassID, "object/CC/CC_MCH_0007.gso", "scene object, version 0x10005, 8888, 2 x 3 frames"},
        {"SM_TXZ_0012", kTreeID, "object/SM/SM_TXZ_0012.gso", "scene object, version 0x10000, 1555, 1 x 4 frames"},
        {"JZ_WC_0003", kHouseID, "object/JZ/JZ_WC_0003.gso", "scene object, version 0x10002, DXT1, 1 x 2 frames"},
        {"npc1002003", kHeroID, "avatar/npc/Player/npc1002003.gsn",
         "character with ext file, version 0x10005, 4444, 4 x 2 frames"},
        {"magic0015_02", kSparkID, "magic/magic/magic0015_02.gso", "magic, version 0x10005, DXT5, 1 x 4 frames"},
        {"item0042", kPotionID, "item/item/item0042.gso", "item, version 0x10002, 4444, 1 frame"},
        {"banner", 0, "anim/banner.gsa", "tiled animation, 96 x 80 in 32 x 32 tiles, 3 frames"},
        {"spin", 0, "anim/spin.gif", "animated GIF, 48 x 32, 4 frames (the library inverts GIF colours)"},
        {"icon", 0, "anim/icon.gif", "static GIF, 16 x 16 (colours inverted likewise)"},
    };
    return images;
}

namespace {

// Surfaces made for one file, destroyed when the file is written.
class Surfaces {
public:
    explicit Surfaces(const LibExports& api) : m_api(api) {}
    // Runs on an exception as well, so surfaces already made are released when a later frame
    // fails.
    ~Surfaces()
    {
        for (TImage*& s : m_list)
            m_api.DestroyImage(&s);
    }
    // The returned pointer stays owned by this object and must not be used after it is gone.
    // Growth of the list moves the stored pointers, not the surfaces they point to.
    const TImage* Make(const Picture& p, int attrib)
    {
        m_list.push_back(MakeSurface(m_api, p, attrib));
        return m_list.back();
    }

private:
    const LibExports& m_api;
    std::vector<TImage*> m_list;
};

struct IdSpec {
    unsigned id;
    uint32_t version;
    int attrib;
    int dirs;
    int perDir;
    // Receives the direction, the frame within it and the running number over all directions.
    // Being a plain function pointer, it accepts lambdas without captures.
    Picture (*picture)(int d, int f, int g);
    // Offset of the picture's top-left corner from the image origin. For the 48 x 40 grass picture
    // -24 and -40 put the origin at the middle of the bottom edge.
    int left, top;
};

std::vector<uint8_t> BuildSampleFrameFile(const LibExports& api, const IdSpec& recipe, bool withPoints,
                                          bool withShadow)
{
    // Has to outlive the BuildFrameFile call at the end, because the frames hold bare pointers to
    // these surfaces.
    Surfaces surfaces(api);
    FrameFileOut f;
    f.version = recipe.version;
    f.dirCount = recipe.dirs;
    f.imageWord = int32_t(recipe.id & 0xFFFF);
    f.headWord7 = 0;
    // The size of frame 0 is taken for the whole file, which works because each picture function
    // draws at one fixed size.
    Picture first = recipe.picture(0, 0, 0);
    f.width = first.w;
    f.height = first.h;
    f.columnStep = 16;
    // One entry per started 16-pixel column, each the full height: widths 40 and 48 both give
    // three entries, at x = 0, 16 and 32.
    for (int x = 0; x < first.w; x += 16)
        f.columns.push_back(first.h);
    f.pairs = {{{first.w / 2, first.h}}, {{0, 0}}};
    // Must equal the number of points given to every frame below, which is two.
    if (withPoints)
        f.pointCount = 2;
    f.secondImage = withShadow;
    Picture shadow(24, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            // Measured from the pixel's centre and scaled by the half axes 12 and 4, so the shadow
            // is an ellipse that fills the 24 x 8 picture.
            double dx = (x + 0.5 - 12) / 12, dy = (y + 0.5 - 4) / 4;
            if (dx * dx + dy * dy <= 1)
                shadow.Set(x, y, {0, 0, 0, 128});
        }
    // Made once and shared by all frames, so it is in the list once and is destroyed once.
    const TImage* shadowSurface = withShadow ? surfaces.Make(shadow, kAttrib4444) : nullptr;
    for (int d = 0; d < recipe.dirs; ++d)
        for (int fr = 0; fr < recipe.perDir; ++fr) {
            // Numbers the frames through all directions: with 2 per direction, direction 3, frame
            // 1 is 3 * 2 + 1 = 7.
            int g = d * recipe.perDir + fr;
            FrameOut out;
            out.left = recipe.left;
            out.top = recipe.top;
            out.word5 = g;
            out.main = surfaces.Make(recipe.picture(d, fr, g), recipe.attrib);
            if (withPoints)
                out.points = {{0, recipe.top}, {0, 0}};
            if (withShadow) {
                // Half the shadow's size, negated, so that its centre falls on the image origin.
                out.left2 = -12;
                out.top2 = -4;
                out.second = shadowSurface;
            }
            f.frames.push_back(out);
        }
    for (int d = 0; d < recipe.dirs; ++d)
        f.dirs.push_back({recipe.perDir, d, 0});
    return BuildFrameFile(api, f);
}

std::vector<uint8_t> BuildBannerFile(const LibExports& api, const std::string& tempPath)
{
    const int frames = 3, tile = 32;
    TImageAni* rec = api.CreateImageAni(tile, tile, 96, 80, frames);
    if (!rec)
        Fail(kExitFile, "the library did not create an animation record");
    // The row and column counts used below are read from the record, so the loops follow the
    // tiling the library chose.
    TImage** tiles = TImageAniTiles(rec);
    for (int f = 0; f < frames; ++f) {
        Picture frame = BannerFrame(f);
        for (int r = 0; r < rec->nRows; ++r)
            for (int c = 0; c < rec->nCols; ++c) {
                Picture t(tile, tile);
                for (int y = 0; y < tile; ++y)
                    for (int x = 0; x < tile; ++x)
                        t.Set(x, y, frame.Get(c * tile + x, r * tile + y));
                // Tiles are stored frame by frame, then row by row. With 3 rows and 3 columns,
                // frame 1, row 2, column 0 goes to (1 * 3 + 2) * 3 + 0 = 15.
                tiles[(f * rec->nRows + r) * rec->nCols + c] = MakeSurface(api, t, kAttrib8888);
            }
    }
    // The result is kept until the record is destroyed, because Fail leaves the function.
    int ok = api.SaveImageAni(tempPath.c_str(), rec);
    api.DestroyImageAni(&rec);
    if (!ok)
        Fail(kExitFile, "the library could not save the animation");
    std::vector<uint8_t> bytes = ReadFileBytes(tempPath);
    std::remove(tempPath.c_str());
    return bytes;
}

GifOut SpinGif()
{
    GifOut gif;
    gif.w = 48;
    gif.h = 32;
    // Eight entries, as a GIF colour table has a power of two. Index 0 is declared transparent
    // below, but no pixel of this animation uses it.
    gif.palette = {{0, 0, 0, 255},     {0, 0, 128, 255}, {255, 255, 255, 255}, {255, 0, 0, 255},
                   {0, 200, 0, 255},   {255, 255, 0, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}};
    gif.loop = true;
    // Frame 0 fills the screen: a navy band with the digit, a striped floor.
    GifImageOut base;
    base.w = 48;
    base.h = 32;
    base.index.assign(48 * 32, 1);
    // The floor is striped in steps of four pixels: x 0..3 gets index 1, x 4..7 index 6, and so
    // on.
    for (int y = 18; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            base.index[size_t(y * 48 + x)] = uint8_t(((x / 4) & 1) ? 6 : 1);
    base.transparent = true;
    base.transparentIndex = 0;
    base.disposal = 1;
    // Draws with palette indices in place of colours: the red channel carries the index and is
    // read back below. The ground is 1, the digit 2, and the disc 3, 4, 5 and again 3 for k = 0 to
    // 3, moving 8 pixels to the right each time.
    auto band = [](int k) {
        Picture digit(48, 18, {1, 0, 0, 0});
        DrawText(digit, 2, 2, std::to_string(k).c_str(), 2, {2, 0, 0, 0});
        FillDisc(digit, 20.5 + 8 * k, 9, 5, {uint8_t(3 + k % 3), 0, 0, 0});
        std::vector<uint8_t> idx(48 * 18);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 48; ++x)
                idx[size_t(y * 48 + x)] = digit.Get(x, y).r;
        return idx;
    };
    std::vector<uint8_t> top = band(0);
    // The band has the same width as the screen, so its 48 * 18 = 864 indices replace exactly the
    // top 18 rows and leave the floor alone.
    std::copy(top.begin(), top.end(), base.index.begin());
    gif.images.push_back(base);
    // Frames 1-3 redraw the band only; the floor stays from frame 0.
    const int disposal[4] = {1, 1, 3, 2};
    for (int k = 1; k < 4; ++k) {
        GifImageOut im;
        im.w = 48;
        im.h = 18;
        im.index = band(k);
        im.transparent = true;
        im.transparentIndex = 0;
        // Frames 1 to 3 get 1 (keep), 3 (back to the previous picture) and 2 (clear to
        // background), so a decoder has to go through all three to play the loop right. Entry 0 of
        // the array is not read; the base frame sets its own value.
        im.disposal = disposal[k];
        gif.images.push_back(im);
    }
    return gif;
}

GifOut IconGif()
{
    // No control extension: the decoder then treats index 0 as clear.
    GifOut gif;
    gif.w = 16;
    gif.h = 16;
    gif.palette = {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}};
    GifImageOut im;
    im.w = im.h = 16;
    im.control = false;
    // The red channel holds palette indices here as well: 0 around the disc, 1 for the disc and 2
    // for the cross.
    Picture p(16, 16, {0, 0, 0, 0});
    FillDisc(p, 8, 8, 7.5, {1, 0, 0, 0});
    p.Fill(7, 3, 2, 10, {2, 0, 0, 0});
    p.Fill(3, 7, 10, 2, {2, 0, 0, 0});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            im.index.push_back(p.Get(x, y).r);
    gif.images.push_back(im);
    return gif;
}

std::vector<uint8_t> ItemTable()
{
    ByteWriter w;
    // Records are written in the order of kSampleItems and nothing sorts them here, so that list
    // itself has to be in order of id.
    for (const SampleItem& item : kSampleItems) {
        w.I32(item.id);
        w.I32(item.price);
        w.I32(item.weight);
        // Zero-filled, and at most 11 characters are copied, so the field ends in a zero and holds
        // no stray bytes. Three 4-byte numbers and these 12 bytes make the record's 24.
        char name[12] = {};
        std::strncpy(name, item.name, sizeof name - 1);
        w.Bytes(name, sizeof name);
    }
    return BuildResFile(6, kSampleItemUnit, w.bytes());
}

// Describes the record that ItemTable writes: 4 + 4 + 4 + 12 = 24 bytes in the same field order. A
// change to one needs the same change in the other.
const char kMetaBody[] =
    "<metalib name=\"wyn_res\" version=\"11\">\n"
    "  <struct name=\"Item\" size=\"24\" key=\"id\">\n"
    "    <entry name=\"id\" type=\"int32\"/>\n"
    "    <entry name=\"price\" type=\"int32\"/>\n"
    "    <entry name=\"weight\" type=\"int32\"/>\n"
    "    <entry name=\"name\" type=\"string\" size=\"12\"/>\n"
    "  </struct>\n"
    "</metalib>\n";

} // namespace

std::vector<WrittenFile> WriteSampleTree(Host& host, const std::string& dir)
{
    const LibExports& api = host.api();
    MakeDirs(dir);
    std::vector<WrittenFile> written;
    // The builder runs before WriteFileAtomic is entered, so a failed build does not touch a file
    // already at that path. A ToolError becomes a failed entry in the list; other exceptions, such
    // as running out of memory, end the whole call.
    auto write = [&](const std::string& rel, const std::string& what, auto build) {
        WrittenFile w{rel, what, true, ""};
        try {
            std::string path = dir + "/" + rel;
            MakeDirs(DirName(path));
            WriteFileAtomic(path, build(path));
        } catch (const ToolError& e) {
            w.ok = false;
            w.error = e.what();
        }
        written.push_back(w);
    };

    // These adapt the picture functions to the three-argument form of IdSpec and drop the numbers
    // a picture does not use.
    auto grass = [](int d, int, int g) { return GrassFrame(d, g); };
    auto tree = [](int, int, int g) { return TreeFrame(g); };
    auto house = [](int, int, int g) { return HouseFrame(g); };
    auto hero = [](int d, int, int g) { return HeroFrame(d, g); };
    auto spark = [](int, int, int g) { return SparkFrame(g); };
    auto potion = [](int, int, int) { return PotionFrame(); };
    const struct {
        IdSpec recipe;
        bool points, shadow;
    } idFiles[] = {
        {{kGrassID, kFrameVersionImageWord, kAttrib8888, 2, 3, grass, -24, -40}, false, false},
        {{kTreeID, kFrameVersionFirst, kAttrib1555, 1, 4, tree, -20, -48}, false, false},
        {{kHouseID, kFrameVersionFrameWords, kAttribDXT1, 1, 2, house, -32, -48}, false, false},
        {{kHeroID, kFrameVersionImageWord, kAttrib4444, 4, 2, hero, -16, -44}, true, true},
        {{kSparkID, kFrameVersionImageWord, kAttribDXT5, 1, 4, spark, -16, -16}, false, false},
        {{kPotionID, kFrameVersionFrameWords, kAttrib4444, 1, 1, potion, -16, -32}, false, false},
    };
    for (const auto& file : idFiles) {
        // The library builds the name from the ID with backslashes; they become slashes so that
        // DirName and MakeDirs see the folders.
        std::string rel = ImageFileName(api, file.recipe.id);
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        const char* what = "";
        for (const SampleImage& s : SampleImages())
            if (s.id == file.recipe.id)
                what = s.what;
        // Capturing file by reference is fine because write calls the builder at once and does not
        // keep it.
        write(rel, what, [&](const std::string&) { return BuildSampleFrameFile(api, file.recipe, file.points, file.shadow); });
        if (file.recipe.id == kHeroID) {
            // The companion has the same name with its last three characters replaced:
            // npc1002003.gsn gives npc1002003.ext.
            std::string ext = rel.substr(0, rel.size() - 3) + "ext";
            write(ext, "ext points of npc1002003: 3 per frame, 8 frames", [](const std::string&) {
                std::vector<std::vector<Point>> pts;
                // Eight entries match the hero's 4 directions of 2 frames. The first point moves
                // from y = -44 in frame 0 to -37 in frame 7, so the frames can be told apart.
                for (int g = 0; g < 8; ++g)
                    pts.push_back({{0, -44 + g}, {-8, -20}, {8, -20}});
                return BuildExtFile(3, pts);
            });
        }
    }
    write("anim/banner.gsa", "tiled animation, 96 x 80 in 32 x 32 tiles, 3 frames",
          [&](const std::string& path) {
              // The library saves under a name of its own beside the one
              // held here, which goes before the tree's file is written.
              const std::string held = TempNameFor(path);
              struct Drop {
                  const std::string& name;
                  ~Drop() { std::remove(name.c_str()); }
              } drop{held};
              return BuildBannerFile(api, held + ".gsa");
          });
    write("anim/spin.gif", "animated GIF, 48 x 32, 4 frames", [](const std::string&) { return BuildGif(SpinGif()); });
    write("anim/icon.gif", "static GIF, 16 x 16", [](const std::string&) { return BuildGif(IconGif()); });
    write("ResBin/item.bin", "resource table, head version 6, 6 records of 24 bytes sorted by id",
          [](const std::string&) { return ItemTable(); });
    write("ResBin/vmb/wyn_res.vmb", "metadata library (build 11, checksum 0)",
          [](const std::string&) { return BuildMetaLib(kMetaBody); });

    // A table that is not there, asked for from the tree: the library
    // appends its scrambled entry to tablerr.log in the working directory.
    WrittenFile log{"tablerr.log", "error log of the record loader, one entry for ResBin/missing.bin", true, ""};
    std::string logPath = dir + "/tablerr.log";
    // The library appends, so an old log would grow, and the check for the file at the end would
    // pass without a new entry.
    std::remove(logPath.c_str());
    char cwd[4096];
    // The old directory is read first, since there would be no way back without it. The change
    // holds for the whole process, so relative paths mean something else until the return below.
    if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) {
        log.ok = false;
        log.error = Format("cannot enter %s", dir.c_str());
    } else {
        IRecordLoader* tables = host.tables();
        // A table that does exist is loaded first, which shows that the loader works from here and
        // that the next failure is due to the missing file.
        if (tables->GetTable("ResBin/item.bin") == nullptr) {
            log.ok = false;
            log.error = "the library did not load ResBin/item.bin";
        }
        if (tables->GetTable("ResBin/missing.bin") != nullptr) {
            log.ok = false;
            log.error = "the library loaded a table that is not there";
        }
        host.DiscardLog(); // the missing table is on purpose
        if (chdir(cwd) != 0) {
            log.ok = false;
            log.error = Format("cannot return to %s", cwd);
        }
        // This has to follow the return to the old directory, because logPath may be relative to
        // it. An earlier error is kept, not overwritten.
        if (!IsFile(logPath) && log.ok) {
            log.ok = false;
            log.error = "the library wrote no tablerr.log";
        }
    }
    written.push_back(log);
    return written;
}

} // namespace resmod
