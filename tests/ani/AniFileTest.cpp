// Animation records and ".gsa" files.
#include <climits>
#include <csignal>
#include <filesystem>
#include <set>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "AniFixture.h"
#include "platform/KeptScratch.h"

using namespace anitest;

namespace {

// Tiles of 2 x 2 8888 pixels; tile t of the file has pixels 0x1000 x (t + 1) + 16 row + column.
std::string Gsa8888(int tileW, int tileH, int width, int height, int frames)
{
    // The lambda ignores its arguments and counts its own calls, so the tile numbers rest on Build
    // asking for tiles in file order. The increment comes first: tile 0 gets base 0x1000, tile 2
    // gets 0x3000.
    uint32_t t = 0;
    return gsafile::Build(tileW, tileH, width, height, frames,
                          [&](int, int, int) { return Tile8888(tileW, tileH, 0x1000u * ++t); });
}

} // namespace

TEST_F(AniTest, CreateImageAniGeometry)
{
    // cols and rows are the frame size divided by the tile size, rounded up: 100 pixels over tiles
    // of 64 give 2 columns, 130 give 3 rows, and 65 already need a second column. A frame of 0 x 0
    // is accepted and has no tiles, while a zero or negative tile size is refused.
    struct Case {
        int tw, th, w, h, frames;
        bool made;
        int cols, rows;
    } cases[] = {
        {64, 64, 100, 130, 2, true, 2, 3},
        {64, 64, 64, 64, 1, true, 1, 1},
        {64, 64, 65, 1, 1, true, 2, 1},
        {32, 16, 0, 0, 3, true, 0, 0},
        {0, 64, 100, 100, 1, false, 0, 0},
        {64, -1, 100, 100, 1, false, 0, 0},
        {64, 64, 100, 100, -1, false, 0, 0},
        {64, 64, -200, 100, 1, false, 0, 0},
        // The tile table would not fit: INT_MAX columns x 2 rows x 100 frames.
        {1, 1, INT_MAX, 2, 100, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th << " " << c.w << "x" << c.h << " f" << c.frames);
        AniHolder rec(CreateImageAni(c.tw, c.th, c.w, c.h, c.frames));
        ASSERT_EQ(rec.rec != nullptr, c.made);
        if (!c.made)
            continue;
        EXPECT_EQ(GeometryOf(rec.rec), (Geometry{c.tw, c.th, c.w, c.h, c.cols, c.rows, c.frames}));
        // A new record's table must start out null, since a null entry is what marks a tile as
        // absent when the record is filled, saved or destroyed.
        for (int t = 0; t < c.cols * c.rows * c.frames; ++t)
            EXPECT_EQ(rec.Tile(t), nullptr) << "entry " << t;
    }
}

TEST_F(AniTest, DestroyImageAniFreesTilesAndClearsThePointer)
{
    // Both kinds of null are accepted: no pointer at all, and a pointer to a null record.
    // AniHolder depends on the second, because its destructor also runs after a refused load.
    DestroyImageAni(nullptr);
    TImageAni* none = nullptr;
    DestroyImageAni(&none);
    EXPECT_EQ(none, nullptr);

    // 8 x 4 pixels in tiles of 4 x 4 make 2 columns, 1 row and 2 frames, so entries 0 to 3.
    // Filling the first and the last shows that the destroy walks past null entries to the end of
    // the table.
    TImageAni* rec = CreateImageAni(4, 4, 8, 4, 2);
    ASSERT_NE(rec, nullptr);
    TImageAniTiles(rec)[0] = CreateImage(4, 4, kAttrib8888);
    TImageAniTiles(rec)[3] = CreateImage(4, 4, kAttrib8888); // entries 1 and 2 absent
    ASSERT_EQ(display.LiveSurfaces(), 2);
    DestroyImageAni(&rec);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

// A small record's block is kept when it is destroyed and made the next
// small record, every entry null again whatever the last one held; a large
// one goes back to the heap.
TEST_F(AniTest, SmallRecordBlocksAreReusedCleanAndLargeOnesFreed)
{
    struct Case {
        int tw, th, w, h, frames;
        bool kept;
    } cases[] = {
        {4, 4, 8, 4, 2, true},      // 4 entries
        {4, 4, 0, 0, 1, true},      // none: the record's head
        {1, 1, 4, 4, 1, true},      // 16 entries: within 256 bytes on 32-bit and 64-bit alike
        {1, 1, 100, 1, 1, false},   // 100 entries
    };
    for (const Case& dirty : cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "after " << dirty.w << "x" << dirty.h << " f" << dirty.frames << ": "
                                            << c.w << "x" << c.h << " f" << c.frames);
            platform::ReleaseKeptScratch();
            TImageAni* old = CreateImageAni(dirty.tw, dirty.th, dirty.w, dirty.h, dirty.frames);
            ASSERT_NE(old, nullptr);
            const int n = old->nCols * old->nRows * old->nFrames;
            for (int t = 0; t < n; ++t)
                TImageAniTiles(old)[t] = CreateImage(1, 1, kAttrib8888);
            DestroyImageAni(&old);
            EXPECT_EQ(platform::KeptSmallCapacity() != 0, dirty.kept);
            EXPECT_EQ(display.LiveSurfaces(), 0);
            AniHolder rec(CreateImageAni(c.tw, c.th, c.w, c.h, c.frames));
            ASSERT_NE(rec.rec, nullptr);
            EXPECT_EQ(GeometryOf(rec.rec), (Geometry{c.tw, c.th, c.w, c.h, rec.rec->nCols, rec.rec->nRows, c.frames}));
            for (int t = 0; t < rec.rec->nCols * rec.rec->nRows * c.frames; ++t)
                ASSERT_EQ(rec.Tile(t), nullptr) << "entry " << t;
        }
    }
    platform::ReleaseKeptScratch();
}

TEST_F(AniTest, IsImageAniFile)
{
    // Each altered copy differs from the good file in a single byte, so its refusal can be laid to
    // that byte. The two cut copies stand on either side of the 36-byte head: the head alone is
    // enough, one byte less is not.
    const std::string good = Gsa8888(2, 2, 2, 2, 1);
    std::string wrongKind = good;
    wrongKind[4] = 'X';
    std::string wrongCopyRight = good;
    wrongCopyRight[3] = 0x1B;
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
    } cases[] = {
        {"good.gsa", good, 1},
        {"head-only.gsa", good.substr(0, 36), 1},
        {"short.gsa", good.substr(0, 35), 0},
        {"kind.gsa", wrongKind, 0},
        {"copyright.gsa", wrongCopyRight, 0},
        {"empty.gsa", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.bytes);
        EXPECT_EQ(IsImageAniFile(c.name), c.expected);
        // The check must close its stream whether it accepts the file or refuses it.
        EXPECT_EQ(vfile.OpenStreams(), 0);
    }
    EXPECT_EQ(IsImageAniFile("absent.gsa"), 0);
}

TEST_F(AniTest, LoadImageAniChoosesTheRoadByTheExactEnding)
{
    const std::string gsa = Gsa8888(2, 2, 2, 2, 1);
    anigif::Gif gif;
    gif.width = gif.height = 2;
    gif.globalTable = {{1, 2, 3}, {4, 5, 6}};
    gif.images.push_back({});
    gif.images[0].width = gif.images[0].height = 2;
    gif.images[0].indices = {0, 1, 1, 0};
    const std::string gifBytes = anigif::Build(gif);

    // The format of the loaded tile tells which road ran: a ".gsa" tile keeps its 8888 pixels,
    // while a GIF becomes 4444. The same bytes are written under several names, so the name
    // decides the outcome.
    struct Case {
        const char* name;
        const std::string& bytes;
        int attrib; // of the loaded tile; -1 = refused
    } cases[] = {
        {"a.gsa", gsa, kAttrib8888},
        {"A.GSA", gsa, -1},
        {"a.Gsa", gsa, -1},
        {"a.gsa.bak", gsa, -1},
        {"a.gs", gsa, -1},
        {"pic.gif", gifBytes, kAttrib4444},
        {"pic.GIF", gifBytes, -1},
        // As a .gsa name, GIF bytes are not an animation file.
        {"gif.gsa", gifBytes, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.bytes);
        AniHolder rec(LoadImageAni(c.name));
        ASSERT_EQ(rec.rec != nullptr, c.attrib >= 0);
        if (rec.rec) {
            EXPECT_EQ(rec.Tile(0)->attrib, c.attrib);
        }
    }
    // The four-character name is too short even though the file exists.
    Write(".gsa", gsa);
    EXPECT_EQ(LoadImageAni(".gsa"), nullptr);
    EXPECT_EQ(LoadImageAni("absent.gsa"), nullptr);
    EXPECT_EQ(LoadImageAni(nullptr), nullptr);
}

TEST_F(AniTest, LoadImageAniLimitsFramesAndTiles)
{
    struct Case {
        const char* what;
        int tw, th, w, h, frames;
        bool loads;
    } cases[] = {
        {"100 frames", 1, 1, 1, 1, 100, true},
        {"101 frames", 1, 1, 1, 1, 101, false},
        {"10000 tiles", 1, 1, 100, 100, 1, true},
        {"101 x 100 x 1 tiles", 1, 1, 101, 100, 1, false},
        {"50 x 100 x 3 tiles", 1, 1, 50, 100, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("limit.gsa", Gsa8888(c.tw, c.th, c.w, c.h, c.frames));
        AniHolder rec(LoadImageAni("limit.gsa"));
        EXPECT_EQ(rec.rec != nullptr, c.loads);
        // What the tool reports of a head is what the loader does with it.
        EXPECT_EQ(AniHeadWithinLimits(c.tw, c.th, c.w, c.h, c.frames), c.loads);
        if (rec.rec) {
            EXPECT_EQ(rec->nFrames, c.frames);
        }
    }
}

TEST_F(AniTest, DXT1TilesLoadAs1555WithoutMerging)
{
    // Two frames of one 8 x 4-pixel tile (2 x 1 blocks). Every block is
    // solid red: c0 = 0xF800 > c1 = 0, all indexes 0.
    std::string s = GsaHead(8, 4, 8, 4, 2);
    // The colours are stored low byte first, so 0x00, 0xF8 reads as 0xF800. The four index bytes
    // of zero pick c0 for all 16 pixels.
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    // A DXT1 stream gives its size in blocks, not pixels: 2 x 1 blocks of 8 bytes make a pitch of
    // 16. The loaded surface is measured in pixels again, hence the 8 x 4 expected below.
    for (int f = 0; f < 2; ++f)
        s += Naked(2, 1, 16, kAttribDXT1, [&](int i) { return block[i % 8]; });
    Write("dxt.gsa", s);
    AniHolder rec(LoadImageAni("dxt.gsa"));
    ASSERT_NE(rec.rec, nullptr);
    EXPECT_EQ(rec->nCols, 1);
    EXPECT_EQ(rec->nRows, 1);
    EXPECT_EQ(rec->nFrames, 2);
    for (int f = 0; f < 2; ++f) {
        const TImage* t = rec.Tile(f);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->attrib, kAttrib1555);
        EXPECT_EQ(t->w, 8);
        EXPECT_EQ(t->h, 4);
        // Pixel (7, 3) is the last one of the second block. Full red is 31 << 10 = 0x7C00, and the
        // opaque alpha bit 0x8000 makes it 0xFC00.
        EXPECT_EQ(Pixel16(t, 7, 3), 0xFC00);
    }
}

TEST_F(AniTest, TiledFramesMergeIntoOneSurfacePerFrame)
{
    // 2 x 2 tiles of 2 x 2 pixels per frame, 2 frames; the frame is 3 x 4
    // pixels, so the merged surface (4 x 4) is larger than the frame.
    Write("grid.gsa", Gsa8888(2, 2, 3, 4, 2));
    AniHolder rec(LoadImageAni("grid.gsa"));
    ASSERT_NE(rec.rec, nullptr);
    // The merge makes the tile size that of the joined surface and the grid 1 x 1, but the frame
    // keeps its own width of 3. The tile number is then the frame number.
    EXPECT_EQ(GeometryOf(rec.rec), (Geometry{4, 4, 3, 4, 1, 1, 2}));
    for (int f = 0; f < 2; ++f) {
        const TImage* s = rec.Tile(f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w, 4);
        EXPECT_EQ(s->h, 4);
        EXPECT_EQ(s->pitch, 16);
        EXPECT_EQ(s->attrib, kAttrib8888);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Finds the file's tile that held this pixel. For frame 1, pixel (3, 2): t = 4 + 1
                // x 2 + 1 = 7, and the value is 0x8000 + 16 x 0 + 1 = 0x8001.
                const int t = f * 4 + (y / 2) * 2 + x / 2;
                EXPECT_EQ(Pixel32(s, x, y), 0x1000u * (t + 1) + 16u * (y % 2) + x % 2)
                    << "frame " << f << " pixel " << x << "," << y;
            }
    }
    EXPECT_EQ(display.LiveSurfaces(), 2); // the tiles are gone
}

TEST_F(AniTest, TilesThatDoNotMatchTheFirstStayUnmerged)
{
    // Two tiles side by side; the second breaks the first's size or format.
    struct Case {
        const char* what;
        std::string second;
    } cases[] = {
        {"narrower", Tile8888(1, 2, 0x2000)},
        {"shorter", Tile8888(2, 1, 0x2000)},
        {"4444", Naked(2, 2, 4, kAttrib4444, [](int i) { return i; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The head promises two columns of 2 x 2 tiles and the first tile keeps to it, so the
        // second tile alone prevents the merge. The load still succeeds, with the tiles left as
        // they were read.
        Write("odd.gsa", GsaHead(2, 2, 4, 2, 1) + Tile8888(2, 2, 0x1000) + c.second);
        AniHolder rec(LoadImageAni("odd.gsa"));
        ASSERT_NE(rec.rec, nullptr);
        EXPECT_EQ(rec->nCols, 2);
        EXPECT_EQ(rec->nTileWidth, 2);
        ASSERT_NE(rec.Tile(0), nullptr);
        ASSERT_NE(rec.Tile(1), nullptr);
        EXPECT_EQ(Pixel32(rec.Tile(0), 1, 1), 0x1011u);
    }
    // Tiles of another size than the head's tile size are not merged either.
    Write("big.gsa", GsaHead(2, 2, 4, 2, 1) + Tile8888(3, 3, 0x1000) + Tile8888(3, 3, 0x2000));
    AniHolder rec(LoadImageAni("big.gsa"));
    ASSERT_NE(rec.rec, nullptr);
    EXPECT_EQ(rec->nCols, 2);
}

TEST_F(AniTest, BrokenGsaFilesFailAndFreeEverything)
{
    // 4 x 4 pixels in tiles of 2 x 2 over two frames are 8 tiles. With 16 bytes of head and 16 of
    // pixels each, the file has 36 + 8 x 32 = 292 bytes.
    const std::string good = Gsa8888(2, 2, 4, 4, 2);
    const std::string nullTile = GsaHead(2, 2, 2, 2, 1) + Naked(0, 0, 0, 0, [](int) { return 0; });
    const std::string tooWide = GsaHead(2, 2, 2, 2, 1) + Naked(2049, 1, 4, kAttrib8888, [](int) { return 0; });
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside the last tile", good.substr(0, good.size() - 1)},
        {"cut after the head", good.substr(0, 36)},
        {"null tile", nullTile},
        {"tile too wide", tooWide},
        {"zero tile width", GsaHead(0, 2, 2, 2, 1) + Tile8888(2, 2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("broken.gsa", c.bytes);
        EXPECT_EQ(LoadImageAni("broken.gsa"), nullptr);
        // The file that lacks its last byte still holds seven whole tiles, so surfaces made before
        // the failure have to be freed along with the record.
        EXPECT_EQ(display.LiveSurfaces(), 0);
        EXPECT_EQ(vfile.OpenStreams(), 0);
    }
    // A refused surface at any point of the load or of the merge.
    Write("good.gsa", good);
    // A load makes the 8 tile surfaces first and then one merged surface per frame, ten in all.
    // Refusals 1 to 8 therefore hit a tile and fail the load, while 9 and 10 hit the merge of
    // frame 0 and frame 1.
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        display.FailSurfaceAt(n);
        AniHolder rec(LoadImageAni("good.gsa"));
        if (n <= 8) {
            EXPECT_EQ(rec.rec, nullptr);
        } else {
            // One merged frame surface refused: that frame's entry is null.
            ASSERT_NE(rec.rec, nullptr);
            // For n = 9 entry 0 is null and entry 1 is present; for n = 10 it is the other way
            // round.
            EXPECT_EQ(rec.Tile(n - 9), nullptr);
            EXPECT_NE(rec.Tile(10 - n), nullptr);
        }
        display.FailSurfaceAt(0);
    }
}

// Keeps one stream open on a file of 12 tiles for the partial loads. With 4 x 4 pixels of 8888,
// each tile takes 16 + 64 = 80 bytes after the 36-byte head.
class AniExTest : public AniTest {
protected:
    // 3 columns x 2 rows of 4 x 4 tiles, two frames.
    void SetUp() override
    {
        // The base must come first, as it installs the display and the VFile that the rest of the
        // set-up belongs to.
        AniTest::SetUp();
        Write("big.gsa", Gsa8888(4, 4, 12, 8, 2));
        file = vfile.Open("big.gsa", 1);
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override
    {
        // The stream has to be closed before the base's TearDown, which expects no open streams.
        // It is null when the open failed or when a test has closed it itself.
        if (file)
            file->Close();
        AniTest::TearDown();
    }
    // Collects the indexes of the present tiles over both frames, so a tile wrongly loaded into
    // frame 1 would show up as 6 to 11.
    std::set<int> Loaded(const TImageAni* rec) const
    {
        std::set<int> loaded;
        for (int t = 0; t < rec->nCols * rec->nRows * rec->nFrames; ++t)
            if (TImageAniTiles(rec)[t])
                loaded.insert(t);
        return loaded;
    }
    IVFileStream* file = nullptr;
};

TEST_F(AniExTest, HeadOnlyGivesAnEmptyRecord)
{
    AniHolder rec(LoadImageAniEx(file, nullptr, 0, 0, 0, 0));
    ASSERT_NE(rec.rec, nullptr);
    EXPECT_EQ(rec->nTileWidth, 4);
    // The grid stays as the head gives it. LoadImageAni would merge these matching tiles into one
    // per frame, but a partial load needs the separate tiles.
    EXPECT_EQ(rec->nCols, 3);
    EXPECT_EQ(rec->nRows, 2);
    EXPECT_EQ(rec->nFrames, 2);
    EXPECT_TRUE(Loaded(rec.rec).empty());
}

TEST_F(AniExTest, LoadsOnlyTheTilesUnderTheRectangle)
{
    // Both ends of the rectangle count: the columns run from x / 4 to (x + w) / 4, the rows
    // likewise, and the tile is row x 3 + column. For x = 3, w = 2 that is columns 0 and 1; a
    // width of 0 still touches one column. Numbers outside 0 to 5 are skipped, which is why column
    // 3 of row 1, number 6, loads nothing.
    struct Case {
        const char* what;
        int x, y, w, h;
        std::set<int> tiles;
    } cases[] = {
        {"top-left pixel", 0, 0, 0, 0, {0}},
        {"inside tile 4", 5, 5, 2, 2, {4}},
        {"across two columns", 3, 1, 2, 0, {0, 1}},
        // x + w at the right edge asks for column 3: t = r x 3 + 3 is the
        // first tile of the next row, which exists for row 0 only.
        {"to the right edge", 0, 0, 12, 4, {0, 1, 2, 3, 4, 5}},
        {"right edge, bottom row", 8, 4, 4, 0, {5}},
        {"below the frame", 0, 8, 4, 4, {}},
        {"left of the frame", -8, 0, 3, 0, {}},
        // Column -1 of row 1 is the last tile of row 0.
        {"column -1 row 1", -4, 4, 0, 0, {2}},
        {"everything", 0, 0, 100000, 100000, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case, because tiles stay in a record from one call to the next and
        // would blur the result.
        AniHolder rec(LoadImageAniEx(file, nullptr, 0, 0, 0, 0));
        ASSERT_NE(rec.rec, nullptr);
        EXPECT_EQ(LoadImageAniEx(file, rec.rec, c.x, c.y, c.w, c.h), rec.rec);
        EXPECT_EQ(Loaded(rec.rec), c.tiles);
        for (int t : Loaded(rec.rec)) {
            EXPECT_EQ(rec.Tile(t)->attrib, kAttrib8888);
            // The pixel proves that the tile came from its own place in the file: tile 4 must give
            // 0x5000 + 0x23 = 0x5023. A wrong offset would bring another tile's base.
            EXPECT_EQ(Pixel32(rec.Tile(t), 3, 2), 0x1000u * (t + 1) + 16u * 2 + 3) << "tile " << t;
        }
    }
}

TEST_F(AniExTest, ReadsNoTileTwice)
{
    AniHolder rec(LoadImageAniEx(file, nullptr, 0, 0, 0, 0));
    ASSERT_NE(LoadImageAniEx(file, rec.rec, 0, 0, 4, 0), nullptr); // tiles 0, 1
    TImage* first = rec.Tile(0);
    // Counted from here, the second call's reads show what it fetched. Reading tiles 0 and 1 again
    // would add eight reads for each.
    const int reads = vfile.TotalReads();
    ASSERT_NE(LoadImageAniEx(file, rec.rec, 0, 0, 8, 0), nullptr); // adds tile 2
    EXPECT_EQ(rec.Tile(0), first);
    // The head, the first tile's head, then one naked stream: 4 head words
    // and 4 rows.
    EXPECT_EQ(vfile.TotalReads() - reads, 1 + 1 + 4 + 4);
    EXPECT_EQ(Loaded(rec.rec), (std::set<int>{0, 1, 2}));
}

TEST_F(AniExTest, Failures)
{
    AniHolder rec(LoadImageAniEx(file, nullptr, 0, 0, 0, 0));
    // The stream is closed here and the member cleared, so that TearDown does not close it a
    // second time. The record does not need the stream it was made from.
    file->Close();
    file = nullptr;

    // The bad files are loaded into a record made from a good head, so the refusal must come from
    // checking the file itself. In the last case frame 0 needs 36 + 6 x 80 = 516 bytes, but the
    // file ends at 476, halfway through the sixth tile.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"bad head", std::string("VUF\x1A" "INAI", 8) + std::string(28, '\0')},
        // The first tile says 4 rows of 10000 bytes: frame 0 would end far
        // past the file.
        {"stride past the file", GsaHead(4, 4, 12, 8, 2) + Naked(4, 4, 10000, kAttrib8888, [](int) { return 0; })
                                     .substr(0, 16) + std::string(200, '\0')},
        {"frame 0 cut short", Gsa8888(4, 4, 12, 8, 1).substr(0, 36 + 5 * 80 + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("bad.gsa", c.bytes);
        IVFileStream* bad = vfile.Open("bad.gsa", 1);
        ASSERT_NE(bad, nullptr);
        const int reads = vfile.TotalReads();
        EXPECT_EQ(LoadImageAniEx(bad, rec.rec, 0, 0, 12, 8), nullptr);
        // Two reads allow for the file's head and the first tile's head, which is as much as is
        // needed to work out where frame 0 would end.
        EXPECT_LE(vfile.TotalReads() - reads, 2) << "no tile may be read";
        EXPECT_TRUE(Loaded(rec.rec).empty());
        bad->Close();
    }

    // A read that fails in the second tile: the first stays in the record.
    IVFileStream* f = vfile.Open("big.gsa", 1);
    ASSERT_NE(f, nullptr);
    // Read 11 is the one to fail: the file's head, the first tile's head, eight reads for tile 0
    // (4 head words and 4 rows), then the first read of tile 1.
    vfile.FailReadAt(1 + 1 + 8 + 1);
    EXPECT_EQ(LoadImageAniEx(f, rec.rec, 0, 0, 4, 0), nullptr);
    vfile.FailReadAt(0);
    EXPECT_EQ(Loaded(rec.rec), std::set<int>{0});
    f->Close();
    EXPECT_EQ(LoadImageAniEx(nullptr, rec.rec, 0, 0, 4, 4), nullptr);
}

TEST_F(AniTest, SaveThenLoadGivesTheSameTiles)
{
    // One tile per frame leaves nothing to merge, so the loaded record can be compared entry by
    // entry with the saved one.
    AniHolder rec(CreateImageAni(2, 2, 2, 2, 3));
    ASSERT_NE(rec.rec, nullptr);
    for (int f = 0; f < 3; ++f) {
        TImage* s = CreateImage(2, 2, kAttrib8888);
        for (int i = 0; i < 4; ++i) {
            // Each pixel gets a value of its own, so swapped frames or pixels would be noticed:
            // frame 2, pixel 3 is 0xA0000203.
            const uint32_t v = 0xA0000000u + 0x100u * f + i;
            std::memcpy(TImagePixels(s) + 4 * i, &v, 4);
        }
        // The record owns the surface from here on; the holder's destructor frees it through
        // DestroyImageAni.
        TImageAniTiles(rec.rec)[f] = s;
    }
    // Saving takes a real path on disk, while the load below takes a name that the VFile looks up
    // in the same folder.
    ASSERT_EQ(SaveImageAni((dir / "saved.gsa").c_str(), rec.rec), 1);
    const std::string bytes = dir.Read("saved.gsa");
    ASSERT_EQ(bytes.size(), 36u + 3 * (16 + 16));
    EXPECT_EQ(bytes.substr(0, 36), GsaHead(2, 2, 2, 2, 3));

    AniHolder back(LoadImageAni("saved.gsa"));
    ASSERT_NE(back.rec, nullptr);
    EXPECT_EQ(back->nFrames, 3);
    for (int f = 0; f < 3; ++f) {
        ASSERT_NE(back.Tile(f), nullptr);
        EXPECT_EQ(std::memcmp(TImagePixels(back.Tile(f)), TImagePixels(rec.Tile(f)), 16), 0) << "frame " << f;
    }
}

// The save goes through "<name>.tmp" beside the file: a write that fails
// (here under a file-size limit) returns 0 and leaves the old file whole, and
// a link planted under the temporary name is replaced, never followed.
TEST_F(AniTest, SaveReplacesTheFileOnlyWhenWrittenWhole)
{
    AniHolder rec(CreateImageAni(16, 16, 16, 16, 4));
    ASSERT_NE(rec.rec, nullptr);
    for (int f = 0; f < 4; ++f)
        TImageAniTiles(rec.rec)[f] = CreateImage(16, 16, kAttrib8888);
    const std::string old = "an older file that must survive a failed save";
    const std::string victim = "the file a planted link points to";
    struct Case {
        const char* what;
        bool sizeLimit, plantLink;
        int result;
    };
    const Case cases[] = {
#ifndef _WIN32 // file-size limits and links as a test can make them exist on POSIX only
        {"file-size limit below the file", true, false, 0},
        {"link under the temporary name", false, true, 1},
#endif
        {"plain save", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("saved.gsa", old);
        dir.Write("victim", victim);
        std::filesystem::remove(dir / "saved.gsa.tmp");
#ifndef _WIN32
        if (c.plantLink)
            std::filesystem::create_symlink(dir / "victim", dir / "saved.gsa.tmp");
        if (c.sizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {4096, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
#endif
        const int saved = SaveImageAni((dir / "saved.gsa").c_str(), rec.rec);
#ifndef _WIN32
        if (c.sizeLimit) {
            struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_DFL);
        }
#endif
        EXPECT_EQ(saved, c.result);
        EXPECT_EQ(dir.Read("saved.gsa").size(), c.result ? 36u + 4 * (16 + 16 * 64) : old.size());
        EXPECT_FALSE(std::filesystem::is_symlink(dir / "saved.gsa"));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "saved.gsa.tmp")));
        EXPECT_EQ(dir.Read("victim"), victim);
    }
}

#ifndef _WIN32 // file-size limits exist on POSIX only
// One 16 KiB tile under a 4 KiB file-size limit: the head goes out, the
// tile's write fails part way, and only the stream's error flag says so (its
// buffer is empty by the close). The save fails and the old file stays.
TEST_F(AniTest, SaveWhoseLastWriteFailsKeepsTheOldFile)
{
    AniHolder rec(CreateImageAni(64, 64, 64, 64, 1));
    ASSERT_NE(rec.rec, nullptr);
    TImageAniTiles(rec.rec)[0] = CreateImage(64, 64, kAttrib8888);
    ASSERT_EQ(TImageAniTiles(rec.rec)[0]->pitch * TImageAniTiles(rec.rec)[0]->h, 16384);
    const std::string old = "an older file that must survive a failed save";
    dir.Write("saved.gsa", old);
    const std::string path = dir / "saved.gsa";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(SaveImageAni(path.c_str(), rec.rec) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(dir.Read("saved.gsa"), old);
    EXPECT_FALSE(dir.Exists("saved.gsa.tmp"));
}
#endif

// An absent tile ends the save differently from a failed write: the result is 0 in both cases, but
// here the part written so far is left under the final name. Tile 2 is present, yet it is not
// written after the gap, so the file has 68 bytes.
TEST_F(AniTest, SaveStopsAtTheFirstAbsentTile)
{
    AniHolder rec(CreateImageAni(2, 2, 2, 2, 3));
    TImageAniTiles(rec.rec)[0] = CreateImage(2, 2, kAttrib8888);
    TImageAniTiles(rec.rec)[2] = CreateImage(2, 2, kAttrib8888);
    EXPECT_EQ(SaveImageAni((dir / "partial.gsa").c_str(), rec.rec), 0);
    // The partial file stays: the head and the tile before the gap.
    EXPECT_EQ(dir.Read("partial.gsa").size(), 36u + 16 + 16);

    EXPECT_EQ(SaveImageAni(nullptr, rec.rec), 0);
    EXPECT_EQ(SaveImageAni((dir / "x.gsa").c_str(), nullptr), 0);
    EXPECT_EQ(SaveImageAni((dir / "no/such/dir/x.gsa").c_str(), rec.rec), 0);
}
