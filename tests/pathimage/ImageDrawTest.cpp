// Drawing path images: the flags, positions and colours that reach the
// display, the shared draw state, handles refreshed from records.
#include <cmath>
#include <cstring>

#include "PathImageFixture.h"

using namespace pathimage_test;

namespace {

// Forces full alpha whatever Pattern returns, so that drawn pixels replace the background and can
// be compared exactly. The layout is alpha, red, green, blue from the high byte down.
uint32_t Opaque(int f, int x, int y) { return Pattern(f, x, y) | 0xFF000000u; }

// Red goes into the lowest byte here, the reverse of the order in Opaque: PixelColor{1, 2, 3, 4}
// becomes 0x04030201. The two kinds of number must not be compared with each other.
uint32_t ColorNumber(PixelColor c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// The tests draw through the recording display of the base fixture and compare the calls it
// logged. Since the log grows with every call, each test clears it right before the step it
// examines.
class ImageDrawTest : public PathImageTest {
protected:
    // A full image of cols x rows tiles of 4 x 4 pixels per frame, opaque
    // 8888 pixels. The file has one tile; the grid comes from SetFrames,
    // since whole-file loads merge the tiles of a frame.
    CImage* Tiled(const std::string& name, int cols, int rows, int frames)
    {
        CImage* image = ByPath(WriteGsa(name, GsaSpec{4, 4, 4, 4, 1, kAttrib8888, Opaque}), 0, 0, 1);
        if (!image)
            return nullptr;
        TImageAni* rec = MakeRecord(4, 4, 4 * cols, 4 * rows, frames, kAttrib8888, Opaque);
        image->SetFrames(rec);
        // SetFrames leaves the record with the caller, so it is destroyed here while the image
        // goes on being used.
        DestroyImageAni(&rec);
        return image;
    }
};

TEST_F(ImageDrawTest, FlagsAndPlacementFollowTheSharedState)
{
    struct Case {
        const char* name;
        int blend;
        float sx, sy, rotation;
        int flags;
    };
    // The expected flags are the sum of independent parts: a blend code of 16, 48 or 64 for modes
    // 1 to 3 and 0 for other modes, 1024 as soon as either scale differs from 1, and 2048 for a
    // rotation other than 0. Blend 1 with scale and rotation thus gives 16 + 1024 + 2048.
    const Case cases[] = {
        {"blend 0", 0, 1, 1, 0, 0},
        {"blend 1", 1, 1, 1, 0, 16},
        {"blend 2", 2, 1, 1, 0, 48},
        {"blend 3", 3, 1, 1, 0, 64},
        {"blend 7 has no code", 7, 1, 1, 0, 0},
        {"negative blend has no code", -1, 1, 1, 0, 0},
        {"blend 2 at scale 2", 2, 2, 2, 0, 48 | 1024},
        {"scale x alone", 0, 2, 1, 0, 1024},
        {"scale y alone", 0, 1, 3, 0, 1024},
        {"scale below 1", 0, 0.5f, 0.5f, 0, 1024},
        {"rotation", 3, 1, 1, 0.25f, 64 | 2048},
        {"scale and rotation", 1, 1.5f, 3, -1, 16 | 1024 | 2048},
    };
    CImage* a = Tiled("a.gsa", 2, 2, 2);
    CImage* b = Tiled("b.gsa", 2, 2, 2);
    ASSERT_TRUE(a && b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is set through one image and drawn with the other.
        a->SetBlendMode(c.blend);
        a->SetScaleXY(c.sx, c.sy);
        a->SetRotation(c.rotation);
        a->SetOrigin(3, -4);
        display.ClearCalls();
        b->DrawFrame(10, 20, PixelColor{1, 2, 3, 4}, 1);

        std::vector<refhost::DrawCall> calls = display.Calls();
        // Three calls set up the display, four draw the 2 x 2 tiles, and three put the display
        // back.
        ASSERT_EQ(calls.size(), 10u);
        EXPECT_EQ(calls[0].what, "SetDisplayScale");
        EXPECT_EQ(calls[0].f1, c.sx);
        EXPECT_EQ(calls[0].f2, c.sy);
        EXPECT_EQ(calls[1].what, "SetDisplayRotation");
        EXPECT_EQ(calls[1].f1, c.rotation);
        EXPECT_EQ(calls[2].what, "SetDisplayOrigin");
        EXPECT_EQ(calls[2].f1, 3.0f);
        EXPECT_EQ(calls[2].f2, -4.0f);
        // The step between tiles is the scaled tile size as a whole number: scale 0.5 gives 2
        // pixels, 1.5 gives 6 and 3 gives 12. The start position (10, 20) is not scaled.
        const int stepX = int(4 * c.sx), stepY = int(4 * c.sy);
        for (int i = 0; i < 4; ++i) {
            const refhost::DrawCall& d = calls[3 + i];
            int r = i / 2, col = i % 2;
            EXPECT_EQ(d.what, "DrawHandle");
            // Handles are stored frame by frame, then row by row. Frame 1 of a 2 x 2 grid
            // therefore uses entries 4 to 7; tile 3, in row 1 and column 1, is (2 + 1) * 2 + 1 =
            // 7.
            EXPECT_EQ(d.handle, b->Handles()[size_t((1 * 2 + r) * 2 + col)]) << "tile " << i;
            EXPECT_EQ(d.x, 10 + col * stepX);
            EXPECT_EQ(d.y, 20 + r * stepY);
            EXPECT_EQ(d.flags, c.flags);
            EXPECT_EQ(ColorNumber(d.color), 0x04030201u);
        }
        // The display is put back after the draw ...
        EXPECT_EQ(calls[7].what, "SetDisplayScale");
        EXPECT_EQ(calls[7].f1, 1.0f);
        EXPECT_EQ(calls[7].f2, 1.0f);
        EXPECT_EQ(calls[8].what, "SetDisplayRotation");
        EXPECT_EQ(calls[8].f1, 0.0f);
        EXPECT_EQ(calls[9].what, "SetDisplayOrigin");
        EXPECT_EQ(calls[9].f1, 0.0f);
        EXPECT_EQ(calls[9].f2, 0.0f);
        // ... while the shared state keeps what was set.
        const ImageDrawState& st = GetImageDrawState();
        EXPECT_EQ(st.scaleX, c.sx);
        EXPECT_EQ(st.scaleY, c.sy);
        EXPECT_EQ(st.rotation, c.rotation);
        EXPECT_EQ(st.blendMode, c.blend);
        EXPECT_EQ(st.originA, 3);
        EXPECT_EQ(st.originB, -4);
    }
    // SetScale must set both axes; the last case left them at 1.5 and 3, so neither value is 1 by
    // chance.
    a->SetScale(1.0f);
    EXPECT_EQ(GetImageDrawState().scaleX, 1.0f);
    EXPECT_EQ(GetImageDrawState().scaleY, 1.0f);
    a->Release();
    b->Release();
}

TEST_F(ImageDrawTest, DrawPassesAllBitsOfTheColourAndDrawFrameFlagsAddsNoBlendCode)
{
    CImage* image = Tiled("a.gsa", 2, 1, 3);
    ASSERT_TRUE(image);
    image->SetBlendMode(2);
    image->SetScale(2.0f);

    display.ClearCalls();
    image->Draw(0, 0, 0);
    std::vector<refhost::DrawCall> draws = CallsNamed("DrawHandle");
    ASSERT_EQ(draws.size(), 2u);
    for (const refhost::DrawCall& d : draws) {
        // Draw takes no colour and must pass opaque white, with the alpha byte set as well.
        EXPECT_EQ(ColorNumber(d.color), 0xFFFFFFFFu);
        EXPECT_EQ(d.flags, 48 | 1024);
    }

    // Frame 2 of 2 columns, 1 row: entries 4 and 5; the caller's flags
    // plus the scale flag, and no blend code.
    display.ClearCalls();
    image->DrawFrameFlags(5, 6, 2, 0x100, PixelColor{9, 8, 7, 6});
    draws = CallsNamed("DrawHandle");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].handle, image->Handles()[4]);
    EXPECT_EQ(draws[1].handle, image->Handles()[5]);
    EXPECT_EQ(draws[0].x, 5);
    // A 4 pixel tile at scale 2 moves the second column by 8, while the caller's x of 5 stays as
    // given.
    EXPECT_EQ(draws[1].x, 5 + 8);
    EXPECT_EQ(draws[0].flags, 0x100 | 1024);
    EXPECT_EQ(ColorNumber(draws[1].color), 0x06070809u);
    image->Release();
}

TEST_F(ImageDrawTest, FrameOutsideTheImageAssertsAndLeavesTheDisplayAlone)
{
    struct Case {
        const char* name;
        bool flagsVariant;
        int frame;
        Assertion expected;
    };
    const Case cases[] = {
        {"frame = frames", false, 3, {"frame>=0 && frame<GetNumFrame()", "CImage", 1113}},
        {"negative frame", false, -1, {"frame>=0 && frame<GetNumFrame()", "CImage", 1113}},
        {"flags, frame = frames", true, 3, {"nFrame>=0 && nFrame<GetNumFrame()", "CImage", 1176}},
        {"flags, negative frame", true, -7, {"nFrame>=0 && nFrame<GetNumFrame()", "CImage", 1176}},
    };
    CImage* image = Tiled("a.gsa", 2, 1, 3);
    ASSERT_TRUE(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display.ClearCalls();
        // Empties the assertion list, so that the comparison below sees just what this draw
        // raised.
        asserts.Take();
        if (c.flagsVariant)
            image->DrawFrameFlags(0, 0, c.frame, 0, PixelColor{255, 255, 255, 255});
        else
            image->Draw(0, 0, c.frame);
        // The frame is checked before the display is touched: not even the scale, rotation and
        // origin calls may appear.
        EXPECT_TRUE(display.Calls().empty());
        // Exactly one assertion is expected, and its expression text must match to the letter. The
        // two methods name their parameter differently, so renaming either one breaks this test.
        EXPECT_EQ(asserts.Take(), std::vector<Assertion>{c.expected});
    }
    image->Release();
}

TEST_F(ImageDrawTest, TilesCompositeIntoThePicture)
{
    // 3 x 2 tiles drawn at (1, 2), then at scale 2: every picture pixel
    // lands where its tile puts it.
    CImage* image = Tiled("a.gsa", 3, 2, 1);
    ASSERT_TRUE(image);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        display.ClearCalls();
        image->SetScale(float(scale));
        image->Draw(1, 2, 0);
        // The picture ends exactly at the image's right and bottom edges: 13 x 10 pixels at scale
        // 1 and 25 x 18 at scale 2.
        const int W = 1 + 12 * scale, H = 2 + 8 * scale;
        std::vector<uint8_t> pic = display.Composite(W, H);
        ASSERT_EQ(pic.size(), size_t(W) * H * 4);
        int wrong = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = &pic[(size_t(y) * W + x) * 4];
                uint32_t want = 0; // transparent black outside
                if (x >= 1 && y >= 2)
                    want = Opaque(0, (x - 1) / scale, (y - 2) / scale);
                uint8_t r = uint8_t(want >> 16), g = uint8_t(want >> 8), b = uint8_t(want), a = uint8_t(want >> 24);
                if (p[0] != r || p[1] != g || p[2] != b || p[3] != a)
                    ++wrong;
            }
        }
        // Mismatches are counted and checked once, so a wrong tile gives one failure and not one
        // for every pixel.
        EXPECT_EQ(wrong, 0);
    }
    image->Release();
}

TEST_F(ImageDrawTest, SetFramesAndUpdateTileKeepTheHandlesInStep)
{
    CImage* image = Tiled("a.gsa", 2, 2, 1);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->Handles().size(), 4u);
    // A copy is needed, because SetFrames changes the image's own list.
    const std::vector<uint32_t> before = image->Handles();
    EXPECT_EQ(display.LiveHandles(), 4);

    // Fewer tiles, one of them absent: the surplus and the absent tile's
    // handle go, the others are refreshed in place with their column and row.
    TImageAni* rec = MakeRecord(4, 4, 8, 4, 1, kAttrib8888, Opaque);
    DestroyImage(&TImageAniTiles(rec)[1]);
    display.ClearCalls();
    image->SetFrames(rec);
    DestroyImageAni(&rec);
    // An absent tile keeps its place with handle 0, so the later indexes do not shift.
    EXPECT_EQ(image->Handles(), (std::vector<uint32_t>{before[0], 0}));
    EXPECT_EQ(display.LiveHandles(), 1);
    std::vector<refhost::DrawCall> updates = CallsNamed("UpdateHandle");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].handle, before[0]);
    // Released are the handle of the absent tile 1 and those of the surplus tiles 2 and 3.
    EXPECT_EQ(CallsNamed("ReleaseHandle").size(), 3u);
    EXPECT_EQ(image->GetWidth(), 8);
    EXPECT_EQ(image->GetHeight(), 4);

    struct Case {
        int index;
        bool result;
    };
    TImage* surface = CreateImage(4, 4, kAttrib8888);
    // Index 0 has a live handle. Index 1 is in range but its handle is 0, index 2 is one past the
    // end and -1 is below the start; these three must return false without reaching the display.
    for (Case c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.index);
        display.ClearCalls();
        EXPECT_EQ(image->UpdateTile(c.index, 7, 9, surface), c.result);
        std::vector<refhost::DrawCall> calls = display.Calls();
        ASSERT_EQ(calls.size(), c.result ? 1u : 0u);
        if (c.result) {
            EXPECT_EQ(calls[0].what, "UpdateHandle");
            EXPECT_EQ(calls[0].a, 7);
            EXPECT_EQ(calls[0].b, 9);
        }
    }
    DestroyImage(&surface);
    image->SetFrames(nullptr); // nothing happens
    // Both entries are still there, the empty one included, so a null record does not clear the
    // image.
    EXPECT_EQ(image->Handles().size(), 2u);
    image->Release();
}

} // namespace
