// Raw surface operations: creation through Display, duplication, clearing
// and the clipped blit.
#include <climits>
#include <functional>

#include "SurfaceFixture.h"
#include "platform/Platform.h"

namespace {

// Texts of the boxes shown since the last clear. The hook is a plain function pointer and can't
// carry state of its own, so the record lives at file scope.
std::vector<std::string> g_boxes;

// Stands in for the real message box and answers Cancel, which the assertion text gives as the way
// to continue, so the call under test runs on to its failure result.
platform::MessageBoxResult CaptureBox(const char* text, const char*)
{
    g_boxes.push_back(text);
    return platform::MessageBoxResult::Cancel;
}

// Assertions shown through the dialog, captured by the message-box hook.
class AssertionTest : public SurfaceTest {
protected:
    void SetUp() override
    {
        SurfaceTest::SetUp();
        g_boxes.clear();
        SetAssertDialog(true);
        platform::SetMessageBoxHook(&CaptureBox);
    }
    // Undoes the setup in reverse: hook and dialog setting go before the base fixture is torn
    // down, so that tests that run later don't inherit either of them.
    void TearDown() override
    {
        platform::SetMessageBoxHook(nullptr);
        SetAssertDialog(false);
        SurfaceTest::TearDown();
    }
};

// Builds the whole expected box text. The line number is part of it, so a library change that
// alters the reported number fails the test until the table below is changed too.
std::string AssertionText(int line)
{
    return " expression: false\n file: IDImage\n line: " + std::to_string(line) +
           "\n \"OK\" to debug(Only in debug mode), \"Cancel\" to continue.";
}

TEST_F(AssertionTest, MissingDisplayOrSourceIsReportedWithItsLine)
{
    // Built by hand and not through Display, so the source exists even while no display is set and
    // the count of created surfaces can stay at 0.
    FakeSurface src(2, 2, 8, kAttrib8888, 16);
    TImage* sentinel = src.get();
    struct Case {
        const char* name;
        bool withDisplay;
        std::function<bool()> call; // true when the result is the failure result
        // Duplicating without a display is expected to report 194, the same line as creating
        // without one, while a null source has its own line, 213.
        int line;
    } cases[] = {
        {"CreateImage without display", false, [] { return CreateImage(4, 4, kAttrib8888) == nullptr; }, 194},
        {"DuplicateImage without display", false, [&] { return DuplicateImage(src.get()) == nullptr; }, 194},
        {"DestroyImage without display", false,
         [&] {
             // Works on a copy of the pointer, so a wrongly nulled p would differ from the
             // sentinel instead of changing it as well.
             TImage* p = sentinel;
             DestroyImage(&p);
             return p == sentinel; // left alone
         },
         204},
        {"DuplicateImage of null", true, [] { return DuplicateImage(nullptr) == nullptr; }, 213},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        // Set anew for each case. The last case runs with the display, so the loop also leaves it
        // in place for the teardown.
        SetLibDisplay(c.withDisplay ? &display : nullptr);
        EXPECT_TRUE(c.call());
        // Fatal on mismatch, because the next line reads the first element and the vector may be
        // empty.
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0], AssertionText(c.line));
    }
    EXPECT_EQ(display.SurfacesCreated(), 0);
}

TEST_F(SurfaceTest, CreateImageTakesDisplaysSurfaceAndDestroyImageNullsThePointer)
{
    TImage* s = CreateImage(5, 3, kAttribDXT3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 5);
    EXPECT_EQ(s->h, 3);
    EXPECT_EQ(s->attrib, kAttribDXT3);
    // For a block format w counts 4 x 4 blocks, not pixels: five DXT3 blocks of 16 bytes make a
    // pitch of 80.
    EXPECT_EQ(s->pitch, 5 * 16);
    DestroyImage(&s);
    EXPECT_EQ(s, nullptr);
    DestroyImage(&s); // a null surface is already gone
    DestroyImage(nullptr);

    // The count starts at this call, not at the start of the test: one surface has been created
    // already, and it is the next one that fails.
    display.FailSurfaceAt(1);
    EXPECT_EQ(CreateImage(5, 3, kAttrib8888), nullptr);
}

TEST_F(SurfaceTest, DuplicateImageCopiesRowsButNotTheDisplayWords)
{
    // Walks the formats by value, which relies on the attrib constants being consecutive from 1555
    // to DXT5.
    for (int attrib = kAttrib1555; attrib <= kAttribDXT5; ++attrib) {
        SCOPED_TRACE(attrib);
        TImage* src = CreateImage(3, 2, attrib);
        ASSERT_NE(src, nullptr);
        for (int i = 0; i < src->pitch * src->h; ++i)
            TImagePixels(src)[i] = static_cast<uint8_t>(i * 7 + 1);
        // Values a new surface doesn't have, so that a copy of the whole head, and not just of
        // size and rows, would show in the check of the display words below.
        src->nUseCount = 3;
        src->dwDisplay[0] = src->dwDisplay[1] = src->dwState = 0x12345678;

        TImage* copy = DuplicateImage(src);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, src);
        EXPECT_EQ(copy->w, 3);
        EXPECT_EQ(copy->h, 2);
        EXPECT_EQ(copy->attrib, attrib);
        EXPECT_EQ(copy->pitch, src->pitch);
        ExpectDisplayWordsOfNewSurface(copy);
        EXPECT_EQ(0, std::memcmp(TImagePixels(copy), TImagePixels(src), static_cast<size_t>(src->pitch) * src->h));
        DestroyImage(&copy);
        DestroyImage(&src);
    }
    // The first surface from here on succeeds and becomes the source; the second, asked for by
    // DuplicateImage, fails and must give null.
    display.FailSurfaceAt(2);
    TImage* src = CreateImage(2, 2, kAttrib8888);
    EXPECT_EQ(DuplicateImage(src), nullptr);
    DestroyImage(&src);
}

TEST_F(SurfaceTest, ClearImageZeroesExactlyTheRows)
{
    // Rows of 3 x 8 bytes, then 8 bytes past the surface that must stay.
    FakeSurface s(2, 3, 8, kAttrib8888, 3 * 8 + 8, 0xEE);
    ClearImage(s.get());
    std::vector<uint8_t> rows = s.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], i < 24 ? 0 : 0xEE) << "byte " << i;
    // Only the pixel bytes are cleared; the head keeps its size and pitch.
    EXPECT_EQ(s.get()->w, 2);
    EXPECT_EQ(s.get()->pitch, 8);
    ClearImage(nullptr);
}

// Heads with a negative size reach the raw operations only through callers
// that made them by hand; none of them may copy or clear anything.
TEST_F(SurfaceTest, NegativeSizesCopyNothing)
{
    // With w = -2 the row bytes still come to 2 x 8 = 16, just what the storage holds, so looking
    // at h and pitch alone would let that case through.
    struct Case {
        const char* name;
        int w, h, pitch;
    } cases[] = {
        {"negative w", -2, 2, 8},
        {"negative h", 2, -2, 8},
        {"both negative", -2, -2, 8},
        {"negative pitch", 2, 2, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSurface bad(c.w, c.h, c.pitch, kAttrib8888, 16, 0xEE);
        ClearImage(bad.get());
        EXPECT_EQ(bad.Rows(), std::vector<uint8_t>(16, 0xEE));

        EXPECT_EQ(DuplicateImage(bad.get()), nullptr);
        // The refusal must come before Display is asked for a surface, not after.
        EXPECT_EQ(display.SurfacesCreated(), 0);

        FakeSurface good(2, 2, 8, kAttrib8888, 16, 0x11);
        // The bad head is tried on both sides of the blit, since either one could lead the copy
        // astray.
        BltImage(good.get(), 0, 0, bad.get());
        EXPECT_EQ(good.Rows(), std::vector<uint8_t>(16, 0x11));
        BltImage(bad.get(), 0, 0, good.get());
        EXPECT_EQ(bad.Rows(), std::vector<uint8_t>(16, 0xEE));
    }
}

// The blit against a per-pixel model: destination pixel (px, py) takes
// source pixel (px - x, py - y) where that lies inside the source.
void CheckBlit(int attrib, int bpp, int dstW, int dstH, int x, int y, int srcW, int srcH)
{
    FakeSurface dst(dstW, dstH, dstW * bpp, attrib, static_cast<size_t>(dstW * bpp * dstH), 0xDD);
    FakeSurface src(srcW, srcH, srcW * bpp, attrib, static_cast<size_t>(srcW * bpp * srcH));
    uint8_t* sp = TImagePixels(src.get());
    // 251 is prime, so the pattern doesn't repeat in step with rows or pixels, and a blit from a
    // shifted row or column gives other bytes.
    for (int i = 0; i < srcW * bpp * srcH; ++i)
        sp[i] = static_cast<uint8_t>(i % 251);
    BltImage(dst.get(), x, y, src.get());
    const uint8_t* dp = TImagePixels(dst.get());
    for (int py = 0; py < dstH; ++py)
        for (int px = 0; px < dstW; ++px)
            for (int k = 0; k < bpp; ++k) {
                // Needs 64 bits: with x = INT_MIN, column 0 maps to source column 2147483648,
                // which overflows an int.
                const int64_t sx = int64_t(px) - x, sy = int64_t(py) - y;
                const bool inside = sx >= 0 && sx < srcW && sy >= 0 && sy < srcH;
                // With x = -3 and a source 10 wide, columns 0 to 6 take source columns 3 to 9;
                // column 7 would need source column 10 and keeps 0xDD.
                const uint8_t want = inside ? sp[(sy * srcW + sx) * bpp + k] : 0xDD;
                ASSERT_EQ(dp[(py * dstW + px) * bpp + k], want) << "pixel " << px << "," << py;
            }
}

TEST_F(SurfaceTest, BltImageClipsOnAllFourSides)
{
    // All offsets are against a destination of 8 x 6 pixels. The sums of 0 and 1 mark the edge: at
    // x = -3 a source 3 wide misses entirely, at x = -2 its last column lands in column 0.
    struct Case {
        const char* name;
        int x, y, srcW, srcH;
    } cases[] = {
        {"inside", 2, 1, 3, 3},
        {"left: x = -3, source 10 wide", -3, 0, 10, 2},
        {"right", 6, 2, 5, 2},
        {"top", 1, -2, 3, 4},
        {"bottom", 1, 5, 3, 4},
        {"all four sides", -2, -3, 14, 12},
        {"x at the destination width", 8, 0, 3, 3},
        {"x beyond the destination width", 9, 0, 3, 3},
        {"x + source width = 0", -3, 0, 3, 3},
        {"x + source width = 1", -2, 0, 3, 3},
        {"y at the destination height", 0, 6, 3, 3},
        {"y + source height = 0", 0, -3, 3, 3},
        {"x at the extreme negative", INT_MIN, 0, 3, 3},
        {"x at the extreme positive", INT_MAX, 0, 3, 3},
        {"y at the extreme negative", 0, INT_MIN, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run with 4-byte and 2-byte pixels, so that a column offset scaled by a fixed pixel size
        // would fail in one of them.
        CheckBlit(kAttrib8888, 4, 8, 6, c.x, c.y, c.srcW, c.srcH);
        CheckBlit(kAttrib1555, 2, 8, 6, c.x, c.y, c.srcW, c.srcH);
    }
}

TEST_F(SurfaceTest, BltImageCopiesNothingBetweenDifferentFormatsOrNullSurfaces)
{
    // Both formats have two bytes per pixel and the surfaces share size and pitch, so only the
    // attrib tells them apart; comparing pixel sizes would not be enough.
    FakeSurface dst(4, 4, 8, kAttrib1555, 32, 0xDD);
    FakeSurface src(4, 4, 8, kAttrib4444, 32, 0x11);
    BltImage(dst.get(), 0, 0, src.get());
    EXPECT_EQ(dst.Rows(), std::vector<uint8_t>(32, 0xDD));
    BltImage(nullptr, 0, 0, src.get());
    BltImage(dst.get(), 0, 0, nullptr);
    EXPECT_EQ(dst.Rows(), std::vector<uint8_t>(32, 0xDD));
}

TEST_F(SurfaceTest, BltImageReadsNoFurtherThanTheSourceRowsReach)
{
    // 8888 by the destination (pitch / w = 4), but the source rows hold only
    // two such pixels: the third and fourth columns stay as they were.
    FakeSurface dst(4, 2, 16, kAttrib8888, 32, 0xDD);
    // A full 16-byte copy per row would take the second source row into the first destination row,
    // and on the last row run past the 16 bytes of storage.
    FakeSurface src(4, 2, 8, kAttrib8888, 16, 0x11);
    BltImage(dst.get(), 0, 0, src.get());
    std::vector<uint8_t> rows = dst.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], (i % 16) < 8 ? 0x11 : 0xDD) << "byte " << i;
}

} // namespace
