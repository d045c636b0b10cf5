// The ID image object: references, frame and direction access, bounds,
// columns, release of surfaces, the file-name field and the ext points.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IDImageFixture.h"

namespace {

// Here CIDImage is driven through its whole life: a generated frame file is placed, the ID is set,
// the first AddRef loads it, and the tests then read frames, directions and columns or unload
// them. The order matters, since AddRef finds the file through the ID. The fixture's VFile counts
// opens and its display counts live surfaces, which is how loading once and freeing are proved.
// Some tests skip the file and fill the info block by hand, to reach states a loaded image would
// not show.
class IDImageObjectTest : public IDImageTest {
protected:
    // A loaded image of dirs x framesPerDir frames (SimpleFile).
    std::unique_ptr<CIDImage> Loaded(int dirs, int framesPerDir, unsigned id = kSceneID)
    {
        Place(id, framefile::Build(SimpleFile(dirs, framesPerDir)));
        auto image = std::make_unique<CIDImage>();
        image->SetID(id);
        // Loaded returns a value, and gtest's ASSERT macros work only in functions returning void.
        // A failed load is therefore reported here while the test goes on with the image.
        EXPECT_EQ(image->AddRef(), 1);
        return image;
    }
};

TEST_F(IDImageObjectTest, ConstructedEmpty)
{
    CIDImage image;
    EXPECT_EQ(image.GetVersion(), kFrameVersionImageWord);
    EXPECT_EQ(image.GetID(), 0u);
    EXPECT_EQ(image.GetRef(), 0);
    EXPECT_STREQ(image.GetFileName(), "");
    EXPECT_EQ(image.GetImageWord(), 0);
    EXPECT_EQ(image.GetLastUse(), 0u);
    EXPECT_EQ(image.GetFrame(0, 0), nullptr);
    EXPECT_EQ(image.GetDirInfo(0), nullptr);
    const IDImageInfo empty = {};
    // Comparing the whole block makes any field that does not start at zero fail, including fields
    // without a getter.
    EXPECT_EQ(std::memcmp(image.GetInfo(), &empty, sizeof(empty)), 0);
    // Release on an unreferenced image stays at 0 and must not go negative, or the next AddRef
    // would not see 0 and load.
    EXPECT_EQ(image.Release(), 0);
}

TEST_F(IDImageObjectTest, AddRefOfAnAbsentFile)
{
    CIDImage image;
    image.SetID(kSceneID);
    EXPECT_EQ(image.AddRef(), 0);
    EXPECT_EQ(image.GetRef(), 0);
    // A failed load also clears the ID, so trying again needs SetID before AddRef.
    EXPECT_EQ(image.GetID(), 0u);
    EXPECT_EQ(Log(), FailureLines("装载Image打开文件失败：", "object\\CC\\CC_MCH_0007.gso"));
}

TEST_F(IDImageObjectTest, AddRefLoadsOnceAndReleaseFreesNothing)
{
    auto image = Loaded(1, 2);
    const std::string name = NameOf(kSceneID);
    EXPECT_EQ(image->AddRef(), 2);
    EXPECT_EQ(image->AddRef(), 3);
    // Only the step from 0 to 1 opens the file; the later AddRef calls just count.
    EXPECT_EQ(vfile.OpenCount(name), 1);
    EXPECT_EQ(image->Release(), 2);
    EXPECT_EQ(image->Release(), 1);
    EXPECT_EQ(image->Release(), 0);
    EXPECT_EQ(image->Release(), 0);
    // Reaching 0 references leaves the frames loaded. Surfaces go when the image is unloaded or
    // destroyed, as the reset below shows.
    EXPECT_NE(image->GetFrame(0, 1), nullptr);
    EXPECT_EQ(display.LiveSurfaces(), 2);
    image.reset();
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

// The index is dir * framesPerDir + frame, and only the result is checked against the table of
// eight. So (0, 5) runs on into direction 1, (-1, 4) lands on 0, and (1, 4) gives 8 and is
// refused.
TEST_F(IDImageObjectTest, GetFrameRunsThroughDirections)
{
    auto image = Loaded(2, 4);
    struct Case {
        int dir, frame;
        int index; // -1: null
    } cases[] = {
        {0, 0, 0}, {1, 0, 4}, {0, 5, 5}, {1, 3, 7}, {1, 4, -1}, {2, 0, -1}, {0, -1, -1}, {-1, 4, 0}, {-1, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "GetFrame(" << c.dir << ", " << c.frame << ")");
        IDFrameInfo* fr = image->GetFrame(c.dir, c.frame);
        if (c.index < 0) {
            EXPECT_EQ(fr, nullptr);
        } else {
            ASSERT_NE(fr, nullptr);
            // The generated file stores each frame's index in nLeft, which identifies the frame
            // returned.
            EXPECT_EQ(fr->nLeft, c.index);
        }
    }
    // Counts raised by the setters do not reach past the tables.
    image->SetFrameCount(100);
    // Index 50 is below the new count of 100 but beyond the eight frames allocated, so the lookup
    // must respect the table's real size.
    EXPECT_EQ(image->GetFrame(0, 50), nullptr);
    EXPECT_NE(image->GetFrame(0, 7), nullptr);
    image->SetDirCount(10);
    EXPECT_EQ(image->GetDirInfo(5), nullptr);
    ASSERT_NE(image->GetDirInfo(1), nullptr);
    // 101 comes from the file, showing that SetDirCount left the loaded table as it was.
    EXPECT_EQ(image->GetDirInfo(1)->nWord2, 101);
}

TEST_F(IDImageObjectTest, ResetDirInfo)
{
    auto image = Loaded(2, 4);
    image->SetDirCount(3);
    image->SetFramesPerDir(5);
    // The table is rebuilt from the current counts, growing from two entries to three. The values
    // read from the file are dropped: each entry gets five frames and zero in the other words.
    EXPECT_EQ(image->ResetDirInfo(), 1);
    for (int d = 0; d < 3; ++d) {
        ASSERT_NE(image->GetDirInfo(d), nullptr);
        EXPECT_EQ(image->GetDirInfo(d)->nFrames, 5);
        EXPECT_EQ(image->GetDirInfo(d)->nWord2, 0);
        EXPECT_EQ(image->GetDirInfo(d)->nWord3, 0);
    }
    EXPECT_EQ(image->GetDirInfo(3), nullptr);
}

// The return value equals the bottom edge in both parts. Without any surface all four edges become
// 999999 and the stored size stays 0, so callers have to recognise that number as "nothing there".
TEST_F(IDImageObjectTest, ComputeBounds)
{
    {
        SCOPED_TRACE("no surfaces");
        CIDImage image;
        int l = -1, t = -1, r = -1, b = -1;
        EXPECT_EQ(image.ComputeBounds(&l, &t, &r, &b), 999999);
        EXPECT_EQ(l, 999999);
        EXPECT_EQ(t, 999999);
        EXPECT_EQ(r, 999999);
        EXPECT_EQ(b, 999999);
        EXPECT_EQ(image.GetInfo()->nWidth, 0);
        EXPECT_EQ(image.GetInfo()->nHeight, 0);
    }
    SCOPED_TRACE("a pixel frame left of the origin and a block frame 16 blocks wide");
    auto image = Loaded(1, 3);
    IDFrameInfo* a = image->GetFrame(0, 0);
    IDFrameInfo* blocks = image->GetFrame(0, 1);
    IDFrameInfo* none = image->GetFrame(0, 2);
    // The loaded surfaces are destroyed before the pointers are replaced, since overwriting them
    // would lose the surfaces. The third frame is left without one on purpose.
    DestroyImage(&a->pImage);
    DestroyImage(&blocks->pImage);
    DestroyImage(&none->pImage);
    a->pImage = CreateImage(10, 10, kAttrib8888);
    a->nLeft = -5;
    a->nTop = 3;
    blocks->pImage = CreateImage(16, 2, kAttribDXT5); // the image owns both now
    blocks->nLeft = 10;
    blocks->nTop = 20;
    none->nLeft = -100; // frames without a surface do not count
    none->nTop = -100;
    int l = 0, t = 0, r = 0, b = 0;
    EXPECT_EQ(image->ComputeBounds(&l, &t, &r, &b), 28);
    // The leftmost frame starts at -5, yet the left edge stops at 0, so the width is 74 and not
    // 79. The top is not pulled to 0: the height is 28 - 3 = 25.
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 3);
    EXPECT_EQ(r, 74); // 10 + 4 x 16
    EXPECT_EQ(b, 28); // 20 + 4 x 2
    EXPECT_EQ(image->GetInfo()->nWidth, 74);
    EXPECT_EQ(image->GetInfo()->nHeight, 25);
}

TEST_F(IDImageObjectTest, BuildSetAndHitColumns)
{
    CIDImage image;
    // No file is needed, because BuildColumns works from the size in the info block alone.
    image.GetInfo()->nWidth = 95;
    image.GetInfo()->nHeight = 50;
    EXPECT_EQ(image.BuildColumns(0), 0);
    EXPECT_EQ(image.GetInfo()->pColumns, nullptr);
    ASSERT_EQ(image.BuildColumns(10), 1);
    // The count is rounded up: 95 / 10 gives nine full columns and a last one only five wide. Each
    // starts at the image height.
    ASSERT_EQ(image.GetInfo()->nColumnCount, 10);
    EXPECT_EQ(image.GetInfo()->nColumnStep, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(image.GetInfo()->pColumns[i], 50);
    image.SetColumn(3, 20);
    image.SetColumn(10, 1); // outside: nothing happens
    image.SetColumn(-1, 1);

    // The column is x / step, and y may pass the column's value only by less than the tolerance:
    // against 20 in column 3, y 21 misses with 1 and hits with 2, and y 20 misses with 0. Without
    // anyX, x must lie in 0 to 94. With it only the column index is checked, so 95 falls in column
    // 9 and 100 / 10 = 10 is outside.
    struct Case {
        int x, y, tolerance;
        bool anyX;
        int hit;
    } cases[] = {
        {35, 20, 1, false, 3},  {35, 21, 1, false, -1}, {35, 21, 2, false, 3},   {30, 19, 2, false, 3},
        {35, 20, 0, false, -1}, {0, 50, 1, false, 0},   {94, 50, 1, false, 9},   {95, 50, 1, false, -1},
        {95, 50, 1, true, 9},   {100, 50, 1, true, -1}, {-1, 50, 1, false, -1},
        {-9, 50, 1, true, 0},   // truncation toward zero
        {-10, 50, 1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "HitColumn(" << c.x << ", " << c.y << ", " << c.tolerance << ", "
                                        << c.anyX << ")");
        EXPECT_EQ(image.HitColumn(c.x, c.y, c.tolerance, c.anyX), c.hit);
    }
    // A count raised through the info block does not reach past the table.
    image.GetInfo()->nColumnCount = 1000;
    // 500 / 10 is column 50, which the raised count would admit although only ten entries exist.
    EXPECT_EQ(image.HitColumn(500, 50, 1, true), -1);
    // Nothing is asserted after this call; it just has to return without writing past the ten
    // entries.
    image.SetColumn(500, 1);
}

TEST_F(IDImageObjectTest, TryUnloadKeepsSurfacesInUse)
{
    framefile::File f = RichFile(kFrameVersionImageWord);
    // A span is added so that the null checks on pSpanStarts and pSpanEnds below have tables to
    // see freed.
    f.spans = {{0, 9, 40}};
    Place(kSceneID, framefile::Build(f));
    CIDImage image;
    image.SetID(kSceneID);
    ASSERT_EQ(image.AddRef(), 1);
    ASSERT_EQ(display.LiveSurfaces(), 7); // three main surfaces, four second ones
    image.GetFrame(0, 1)->pImage->nUseCount = 1;

    // One surface in use makes the call return 0, yet the other six and the side tables are freed
    // at once. The frame table has to stay, because it holds the only pointer through which the
    // remaining surface can be freed later.
    EXPECT_EQ(image.TryUnload(), 0);
    EXPECT_EQ(display.LiveSurfaces(), 1);
    EXPECT_EQ(image.GetInfo()->pColumns, nullptr);
    EXPECT_EQ(image.GetInfo()->pSpanStarts, nullptr);
    EXPECT_EQ(image.GetInfo()->pSpanEnds, nullptr);
    EXPECT_EQ(image.GetDirInfo(0), nullptr);
    ASSERT_NE(image.GetFrame(0, 1), nullptr);
    EXPECT_NE(image.GetFrame(0, 1)->pImage, nullptr);
    EXPECT_EQ(image.GetFrame(0, 1)->pImage2, nullptr);
    EXPECT_EQ(image.GetFrame(0, 0)->pImage, nullptr);

    image.GetFrame(0, 1)->pImage->nUseCount = 0;
    // With the last use gone, a second call frees the surface and the frame table, and returns 1.
    // Calling again with nothing left also counts as success.
    EXPECT_EQ(image.TryUnload(), 1);
    EXPECT_EQ(display.LiveSurfaces(), 0);
    EXPECT_EQ(image.GetFrame(0, 0), nullptr);
    EXPECT_EQ(image.TryUnload(), 1);
    // Counts stay; a later AddRef at 0 loads again.
    EXPECT_EQ(image.GetFrameCount(), 4);
}

TEST_F(IDImageObjectTest, UnloadFreesEverythingAndKeepsCounts)
{
    Place(kSceneID, framefile::Build(RichFile(kFrameVersionImageWord)));
    CIDImage image;
    image.SetID(kSceneID);
    ASSERT_EQ(image.AddRef(), 1);
    image.GetFrame(0, 0)->pImage->nUseCount = 1; // Unload does not look
    image.Unload();
    EXPECT_EQ(display.LiveSurfaces(), 0);
    EXPECT_EQ(image.GetFrame(0, 0), nullptr);
    EXPECT_EQ(image.GetDirInfo(0), nullptr);
    EXPECT_EQ(image.GetInfo()->pColumns, nullptr);
    EXPECT_EQ(image.GetFrameCount(), 4);
    EXPECT_EQ(image.GetDirCount(), 2);
    // The count stays at 10 while pColumns is null, so code that trusts the count alone would read
    // through a null pointer. HitColumn must test the table as well, and returns -1.
    EXPECT_EQ(image.GetInfo()->nColumnCount, 10);
    EXPECT_EQ(image.HitColumn(0, 5, 100, true), -1);
}

TEST_F(IDImageObjectTest, SetFileNameCutsAndTerminates)
{
    CIDImage image;
    const std::string longName(300, 'a');
    image.SetFileName(longName.c_str());
    // One byte of the field is kept for the terminator, so a 300-character name is cut to
    // kFileNameSize - 1.
    EXPECT_EQ(std::string(image.GetFileName()), longName.substr(0, CIDImage::kFileNameSize - 1));
    // A shorter name after a long one shows that no tail of the old text remains visible.
    image.SetFileName("x\\y.gso");
    EXPECT_STREQ(image.GetFileName(), "x\\y.gso");
    image.SetFileName(nullptr);
    EXPECT_STREQ(image.GetFileName(), "");
}

TEST_F(IDImageObjectTest, SettersAndGetters)
{
    CIDImage image;
    image.SetVersion(kFrameVersionSpans);
    image.SetID(0xABCDEF01u);
    image.SetFrameCount(12);
    image.SetDirCount(3);
    image.SetFramesPerDir(4);
    image.SetLastUse(0xFFFFFFF0u);
    EXPECT_EQ(image.GetVersion(), kFrameVersionSpans);
    EXPECT_EQ(image.GetID(), 0xABCDEF01u);
    EXPECT_EQ(image.GetFrameCount(), 12);
    EXPECT_EQ(image.GetDirCount(), 3);
    // Direction 7 is beyond the three set and still gets the common value, as no table backs this
    // getter here.
    EXPECT_EQ(image.GetFramesPerDir(7), 4);
    EXPECT_EQ(image.GetLastUse(), 0xFFFFFFF0u);
    // No table comes from the counts alone.
    EXPECT_EQ(image.GetFrame(0, 0), nullptr);
    EXPECT_EQ(image.GetDirInfo(0), nullptr);
}

TEST_F(IDImageObjectTest, ExtPoints)
{
    ASSERT_EQ(NameOf(kPlayerID), "avatar\\npc\\Player\\npc1002003.gsn");
    // Point p of frame f is (100f + p + 1, -(100f + p + 1)), so point 3 of frame 2 is (204, -204).
    // No coordinate is 0, which keeps filled points distinct from untouched ones, and the sign
    // exposes swapped x and y.
    auto points = [](int frames, int perFrame) {
        std::vector<std::vector<framefile::Point>> all(frames);
        for (int f = 0; f < frames; ++f)
            for (int p = 0; p < perFrame; ++p)
                all[f].push_back({100 * f + p + 1, -(100 * f + p + 1)});
        return all;
    };
    // Point counts of 2, 3 and 9 per frame are accepted, while 0 and 10 make the loader ignore the
    // file. Extra frames are dropped and missing ones keep zeros. Whatever the ext file holds, the
    // image itself must still load.
    struct Case {
        const char* what;
        std::vector<uint8_t> ext; // empty: no ext file
        int framesFilled;
        int pointsFilled;
        unsigned id = kPlayerID;
    } cases[] = {
        {"3 points for 2 of 4 frames", framefile::BuildExt(2, 3, points(2, 3)), 2, 3},
        {"9 points", framefile::BuildExt(4, 9, points(4, 9)), 4, 9},
        {"more frames described than the image has", framefile::BuildExt(6, 9, points(6, 9)), 4, 9},
        {"0 points per frame", framefile::BuildExt(4, 0, points(4, 3)), 0, 0},
        {"10 points per frame", framefile::BuildExt(4, 10, points(4, 10)), 0, 0},
        {"no frames described", framefile::BuildExt(0, 3, points(4, 3)), 0, 0},
        {"cut in the third frame", [&] {
             auto b = framefile::BuildExt(4, 2, points(4, 2));
             // The cut keeps the 24-byte head, two frames of two 8-byte points and half of the
             // third frame. That frame must stay empty although its first point is complete, so
             // only whole frames are taken over.
             b.resize(24 + 2 * 16 + 8);
             return b;
         }(), 2, 2},
        {"cut in the head", std::vector<uint8_t>(10, 1), 0, 0},
        {"no ext file", {}, 0, 0},
        {"not a type-200 image", framefile::BuildExt(4, 3, points(4, 3)), 0, 0, kMagicID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string frameName = NameOf(c.id);
        // Only the last three letters change, so npc1002003.gsn is paired with npc1002003.ext in
        // the same directory.
        std::string ext = frameName.substr(0, frameName.size() - 3) + "ext";
        std::error_code ec;
        // Most cases share one ID, so the ext file of the case before would otherwise be picked
        // up, above all by the case that wants none.
        std::filesystem::remove(root.Path() / Local(ext), ec);
        if (!c.ext.empty())
            PlaceName(ext, c.ext);
        Place(c.id, framefile::Build(SimpleFile(2, 2)));
        // The open counter runs on across the cases, so each compares against its own starting
        // value.
        const int opens = vfile.OpenCount(ext);

        CIDImage image;
        image.SetID(c.id);
        ASSERT_EQ(image.AddRef(), 1);
        for (int f = 0; f < 4; ++f) {
            const IDFrameInfo* fr = image.GetFrame(0, f);
            ASSERT_NE(fr, nullptr);
            for (int p = 0; p < 9; ++p) {
                bool filled = f < c.framesFilled && p < c.pointsFilled;
                EXPECT_EQ(fr->extPoints[p].x, filled ? 100 * f + p + 1 : 0) << "frame " << f << " point " << p;
                EXPECT_EQ(fr->extPoints[p].y, filled ? -(100 * f + p + 1) : 0) << "frame " << f << " point " << p;
            }
            EXPECT_EQ(fr->nReserved2[0], 0);
            EXPECT_EQ(fr->nReserved2[1], 0);
        }
        // A type-200 image tries its ext file exactly once, even when there is none. The magic
        // image must not try at all, though a valid ext file lies next to it.
        EXPECT_EQ(vfile.OpenCount(ext) - opens, c.id == kPlayerID ? 1 : 0);
    }
}

} // namespace
