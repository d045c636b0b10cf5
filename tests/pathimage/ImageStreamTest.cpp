// Streaming path images: tiles of frame 0 read a rectangle at a time, the
// corner check and its countdown, the file closed once frame 0 is complete.
#include <algorithm>
#include <climits>
#include <set>

#include "PathImageFixture.h"

using namespace pathimage_test;

namespace {

class ImageStreamTest : public PathImageTest {
protected:
    void SetUp() override
    {
        PathImageTest::SetUp();
        // 3 x 2 tiles of 4 x 4 pixels, one frame.
        path = WriteGsa("s.gsa", GsaSpec{4, 4, 12, 8, 1, kAttrib8888, Pattern});
        MeasureReads();
    }

    // The reads of one region read that finds every tile present
    // (`overhead`) and what each missing tile adds (`perTile`), measured on
    // the region reader itself.
    void MeasureReads()
    {
        IVFileStream* f = vfile.Open(path.c_str(), 1);
        ASSERT_NE(f, nullptr);
        TImageAni* rec = LoadImageAniEx(f, nullptr, 0, 0, 0, 0);
        ASSERT_NE(rec, nullptr);
        int start = vfile.TotalReads();
        ASSERT_EQ(LoadImageAniEx(f, rec, 0, 0, 1, 1), rec);
        int withTile = vfile.TotalReads() - start;
        start = vfile.TotalReads();
        ASSERT_EQ(LoadImageAniEx(f, rec, 0, 0, 1, 1), rec);
        overhead = vfile.TotalReads() - start;
        perTile = withTile - overhead;
        ASSERT_GT(perTile, 0);
        f->Close();
        DestroyImageAni(&rec);
    }

    std::set<int> HandledEntries(const CImage* image) const
    {
        std::set<int> out;
        for (size_t i = 0; i < image->Handles().size(); ++i)
            if (image->Handles()[i])
                out.insert(int(i));
        return out;
    }

    std::string path;
    int overhead = 0;
    int perTile = 0;
};

TEST_F(ImageStreamTest, StartsWithTheHeadAloneAndTheFileOpen)
{
    CImage* image = ByPath(path, 0, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Handles(), std::vector<uint32_t>(6, 0));
    EXPECT_TRUE(image->IsLoaded());
    EXPECT_TRUE(image->IsStream());
    EXPECT_TRUE(image->KeepsAni());
    EXPECT_FALSE(image->IsReloadable());
    EXPECT_NE(image->File(), nullptr);
    EXPECT_EQ(vfile.OpenStreams(), 1);
    EXPECT_EQ(image->GetWidth(), 12);
    EXPECT_EQ(image->GetHeight(), 8);
    TImageAni* rec = image->GetAnimation();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->nCols, 3);
    EXPECT_EQ(rec->nRows, 2);
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(TImageAniTiles(rec)[t], nullptr);
    EXPECT_EQ(display.LiveHandles(), 0);
    image->Release();
}

TEST_F(ImageStreamTest, ReadsEachTileOnceAndClosesWhenFrameZeroIsComplete)
{
    struct Step {
        const char* name;
        int rx, ry, rw, rh;
        int newTiles;    // -1: no region read at all
        std::set<int> handled;
    };
    const Step steps[] = {
        {"one tile", 0, 0, 3, 3, 1, {0}},
        {"the same rectangle again", 0, 0, 3, 3, -1, {0}},
        {"another rectangle on present tiles", 1, 1, 2, 2, -1, {0}},
        {"first row short of the right edge", 0, 0, 11, 3, 2, {0, 1, 2}},
        // x + w on the right edge also asks for column 3, which is the
        // first tile of the next row.
        {"right edge of the first row", 0, 0, 12, 3, 1, {0, 1, 2, 3}},
        // In the last row that corner is clamped to the last tile.
        {"right edge of the last row", 0, 4, 12, 3, 2, {0, 1, 2, 3, 4, 5}},
        {"after the close", 0, 0, 12, 8, -1, {0, 1, 2, 3, 4, 5}},
    };
    CImage* image = ByPath(path, 0, 1, 0);
    ASSERT_NE(image, nullptr);
    int tilesRead = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        int before = vfile.TotalReads();
        display.ClearCalls();
        image->DrawVisible(7, 9, 0, s.rx, s.ry, s.rw, s.rh);
        int reads = vfile.TotalReads() - before;
        if (s.newTiles < 0) {
            EXPECT_EQ(reads, 0);
        } else {
            EXPECT_EQ(reads, overhead + s.newTiles * perTile);
            tilesRead += s.newTiles;
        }
        EXPECT_EQ(HandledEntries(image), s.handled);
        // The draw that follows shows what has handles.
        EXPECT_EQ(CallsNamed("DrawHandle").size(), s.handled.size());
    }
    EXPECT_EQ(tilesRead, 6);
    EXPECT_TRUE(image->IsStreamDone());
    EXPECT_EQ(image->File(), nullptr);
    EXPECT_EQ(vfile.OpenStreams(), 0);
    image->Release();
}

TEST_F(ImageStreamTest, SameRectangleIsCheckedAgainOnlyWhenTheSharedCountdownRunsOut)
{
    CImage* image = ByPath(path, 0, 1, 0);
    CImage* other = ByPath(WriteGsa("o.gsa", GsaSpec{4, 4, 4, 4, 1, kAttrib8888, Pattern}), 0, 0, 1);
    ASSERT_TRUE(image && other);
    auto regionReads = [&](CImage* who, int calls) {
        int before = vfile.TotalReads();
        for (int i = 0; i < calls; ++i)
            who->DrawVisible(0, 0, 0, 0, 0, 3, 3);
        return vfile.TotalReads() - before;
    };
    EXPECT_EQ(regionReads(image, 1), overhead + perTile);
    EXPECT_EQ(GetImageDrawState().streamCountdown, kStreamCountdown);
    // Any image's DrawVisible counts down, also one that does not stream.
    EXPECT_EQ(regionReads(other, 58), 0);
    EXPECT_EQ(GetImageDrawState().streamCountdown, 0);
    EXPECT_EQ(regionReads(image, 1), overhead); // run out: checked, nothing missing
    EXPECT_EQ(regionReads(image, 58), 0);
    EXPECT_EQ(regionReads(image, 1), overhead);
    other->Release();
    image->Release();
}

TEST_F(ImageStreamTest, FailedRegionReadIsAskedForAgainAtTheNextCheck)
{
    CImage* image = ByPath(path, 0, 1, 0);
    ASSERT_NE(image, nullptr);
    // The first read of the second tile fails.
    vfile.FailReadAt(overhead + perTile + 1);
    image->DrawVisible(0, 0, 0, 0, 0, 11, 3);
    EXPECT_EQ(HandledEntries(image), (std::set<int>{0}));
    EXPECT_NE(TImageAniTiles(image->GetAnimation())[0], nullptr);
    EXPECT_NE(image->File(), nullptr);

    int before = vfile.TotalReads();
    image->DrawVisible(0, 0, 0, 0, 0, 11, 2);
    EXPECT_EQ(vfile.TotalReads() - before, overhead + 2 * perTile);
    EXPECT_EQ(HandledEntries(image), (std::set<int>{0, 1, 2}));
    EXPECT_FALSE(image->IsStreamDone());
    image->Release();
    EXPECT_EQ(vfile.OpenStreams(), 0);
}

// A corner tile missing after a failed read does not shorten the countdown:
// the same rectangle at a countdown of exactly 0 is not checked, the call
// that takes it below 0 is, and reads what is missing.
TEST_F(ImageStreamTest, MissingCornerWaitsForTheCountdownToRunOut)
{
    CImage* image = ByPath(path, 0, 1, 0);
    CImage* other = ByPath(WriteGsa("o.gsa", GsaSpec{4, 4, 4, 4, 1, kAttrib8888, Pattern}), 0, 0, 1);
    ASSERT_TRUE(image && other);
    // Tiles 0 to 2; the first read of tile 1 fails, so the corner tile 2 is
    // missing after the region read.
    vfile.FailReadAt(overhead + perTile + 1);
    image->DrawVisible(0, 0, 0, 0, 0, 11, 3);
    ASSERT_EQ(TImageAniTiles(image->GetAnimation())[2], nullptr);
    ASSERT_EQ(GetImageDrawState().streamCountdown, kStreamCountdown);
    for (int i = 0; i < kStreamCountdown - 1; ++i)
        other->DrawVisible(0, 0, 0, 0, 0, 3, 3);

    int before = vfile.TotalReads();
    image->DrawVisible(0, 0, 0, 0, 0, 11, 3);
    EXPECT_EQ(GetImageDrawState().streamCountdown, 0);
    EXPECT_EQ(vfile.TotalReads() - before, 0) << "checked again at a countdown of 0";

    before = vfile.TotalReads();
    image->DrawVisible(0, 0, 0, 0, 0, 11, 3);
    EXPECT_EQ(vfile.TotalReads() - before, overhead + 2 * perTile);
    EXPECT_EQ(GetImageDrawState().streamCountdown, kStreamCountdown);
    EXPECT_EQ(HandledEntries(image), (std::set<int>{0, 1, 2}));
    other->Release();
    image->Release();
}

TEST_F(ImageStreamTest, RectanglesFarOutsideTheImageReadNothingWrong)
{
    struct Case {
        const char* name;
        int rx, ry, rw, rh;
    };
    const Case cases[] = {
        {"left of the image", -100, 0, 10, 3},
        {"above the image", 0, -1000, 3, 3},
        {"huge", -2000000000, -2000000000, 2000000000, 2000000000},
        {"beyond the bottom right", 1000, 1000, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage* image = ByPath(path, 0, 1, 0);
        ASSERT_NE(image, nullptr);
        image->DrawVisible(0, 0, 0, c.rx, c.ry, c.rw, c.rh);
        // Whatever was read has a handle, and only tiles of the table.
        TImage* const* tiles = TImageAniTiles(image->GetAnimation());
        ASSERT_EQ(image->Handles().size(), 6u);
        for (int t = 0; t < 6; ++t)
            EXPECT_EQ(tiles[t] != nullptr, image->Handles()[size_t(t)] != 0) << "tile " << t;
        image->Release();
    }
}

// Handles are made column by column and, within a column, row by row, each
// tile at its first place in that order, however far the rectangle reaches:
// the order in which the display receives them does not depend on its size.
TEST_F(ImageStreamTest, RegionHandlesAreMadeColumnByColumnForEveryRectangle)
{
    struct Case {
        const char* name;
        int c0, r0, c1, r1;
        std::vector<int> order; // entries in the order their handles are made
    };
    const Case cases[] = {
        {"inside", 0, 0, 1, 1, {0, 3, 1, 4}},
        {"to the right edge", 0, 0, 3, 0, {0, 1, 2, 3}},
        {"one column left of the image", -1, 0, 0, 1, {2, 0, 3}},
        {"far around the image", -100, -100, 100, 100, {2, 5, 0, 3, 1, 4}},
        {"everything", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {1, 4, 2, 5, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage* image = ByPath(path, 0, 1, 0);
        ASSERT_NE(image, nullptr);
        TImageAni* rec = image->GetAnimation();
        ASSERT_EQ(LoadImageAniEx(image->File(), rec, 0, 0, 11, 7), rec);
        display.ClearCalls();
        image->CreateRegionHandles(rec, c.c0, c.r0, c.c1, c.r1);
        std::vector<int> order;
        for (const refhost::DrawCall& call : display.Calls()) {
            ASSERT_EQ(call.what, "CreateHandle");
            const auto& handles = image->Handles();
            order.push_back(int(std::find(handles.begin(), handles.end(), call.handle) - handles.begin()));
        }
        EXPECT_EQ(order, c.order);
        image->Release();
    }
}

} // namespace
