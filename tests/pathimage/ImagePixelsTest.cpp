// Pixel access on the kept record, the gray conversions and stamping one
// path image into another.
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

#include "PathImageFixture.h"

using namespace pathimage_test;

namespace {

// Packs a colour into one number with red in the lowest byte and alpha in the highest, so a single
// comparison covers the four channels and a colour of zeros becomes plain 0.
uint32_t ColorNumber(PixelColor c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

// A surface head and rows in one exact-size buffer, for heads Display would
// not make; overruns show under the address sanitizer.
class HandSurface {
public:
    // The byte count of the rows is given apart from pitch and height, so a head may claim more
    // than the buffer holds. The rows start zeroed.
    HandSurface(int w, int h, int pitch, int attrib, int rowsBytes)
        : m_bytes(sizeof(TImage) + size_t(rowsBytes), 0)
    {
        TImage head{w, h, pitch, attrib, 0, {0, 0}, 0};
        std::memcpy(m_bytes.data(), &head, sizeof(head));
    }
    // The pointer leads into m_bytes, so it is good only while this object lives; a tile slot
    // pointed at it must be put back before then.
    TImage* get() { return reinterpret_cast<TImage*>(m_bytes.data()); }
    // The index counts 16-bit units from the first row byte and knows nothing of the pitch or the
    // end of the buffer. Copying through memcpy avoids relying on the alignment of the byte array.
    uint16_t At16(int i) const
    {
        uint16_t v;
        std::memcpy(&v, m_bytes.data() + sizeof(TImage) + 2 * i, 2);
        return v;
    }
    void Set16(int i, uint16_t v) { std::memcpy(m_bytes.data() + sizeof(TImage) + 2 * i, &v, 2); }
    void Set32(int i, uint32_t v) { std::memcpy(m_bytes.data() + sizeof(TImage) + 4 * i, &v, 4); }

private:
    std::vector<uint8_t> m_bytes;
};

class ImagePixelsTest : public PathImageTest {
protected:
    // A full image keeping its record: one w x h tile per frame.
    CImage* Single(const std::string& name, int attrib, int w, int h, int frames,
                   std::function<uint32_t(int, int, int)> pixel)
    {
        // Giving the tile size again as the picture size is what makes one tile cover a whole
        // frame. The last argument, 1, keeps the record; tests that need an image without one pass
        // 0 there. The caller checks for null and releases the image.
        return ByPath(WriteGsa(name, GsaSpec{w, h, w, h, frames, attrib, std::move(pixel)}), 0, 0, 1);
    }

    // Takes frame 0 row by row, so two snapshots compare equal only if no pixel of the picture has
    // changed between them.
    std::vector<uint32_t> RawPixels(CImage* image)
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < image->GetHeight(); ++y)
            for (int x = 0; x < image->GetWidth(); ++x)
                out.push_back(image->GetRawPixel(x, y, 0));
        return out;
    }

    // Converts with MakeGray through an image made for the purpose: the
    // operation does not depend on its object.
    void MakeGray(const TImage* src, TImage* dst)
    {
        CImage* probe = new CImage;
        probe->MakeGray(src, dst);
        probe->ForceRelease();
    }
};

// Reads one known pixel both as a colour and as its stored value, then writes through frame 1 and
// looks for the result in frame 0, since the pixel operations share frame 0's surface.
TEST_F(ImagePixelsTest, ColourAndRawValueByFormat)
{
    struct Case {
        const char* name;
        int attrib;
        uint32_t stored;
        PixelColor colour;
    };
    // Colours are listed as red, green, blue, alpha. A 4-bit channel is widened by 17, so 0x1234
    // with alpha 1, red 2, green 3 and blue 4 gives {34, 51, 68, 17}. A 5-bit channel of 31
    // becomes 255 and one of 1 becomes 8, while the single 1555 alpha bit gives 0 or 255.
    const Case cases[] = {
        {"1555 red without alpha", kAttrib1555, 0x7C00, {255, 0, 0, 0}},
        {"1555 red with alpha", kAttrib1555, 0xFC00, {255, 0, 0, 255}},
        {"1555 green", kAttrib1555, 0x03E0, {0, 255, 0, 0}},
        {"1555 ones", kAttrib1555, 0x8421, {8, 8, 8, 255}},
        {"4444", kAttrib4444, 0xF0A5, {0, 170, 85, 255}},
        {"4444 every nibble", kAttrib4444, 0x1234, {34, 51, 68, 17}},
        {"8888", kAttrib8888, 0x80112233, {0x11, 0x22, 0x33, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixel (2, 1) of frame 0 holds the value; frame 1 differs.
        CImage* image = Single("p.gsa", c.attrib, 3, 2, 2, [&](int f, int x, int y) {
            return f == 0 && x == 2 && y == 1 ? c.stored : Pattern(f, x, y);
        });
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(ColorNumber(image->GetPixelColor(2, 1, 0)), ColorNumber(c.colour));
        EXPECT_EQ(image->GetRawPixel(2, 1, 0), c.stored);
        // The frame is checked, but frame 0's surface is the one read.
        EXPECT_EQ(image->GetRawPixel(2, 1, 1), c.stored);
        EXPECT_EQ(ColorNumber(image->GetPixelColor(2, 1, 1)), ColorNumber(c.colour));

        image->SetRawPixel(0, 1, 1, 0xABCD1234u);
        // A 16-bit surface keeps the low half of the value, so 0xABCD1234 comes back as 0x1234; in
        // 8888 it comes back whole.
        EXPECT_EQ(image->GetRawPixel(0, 1, 0), c.attrib == kAttrib8888 ? 0xABCD1234u : 0x1234u);
        image->Release();
    }
}

TEST_F(ImagePixelsTest, OutsideTheImageReadsZeroAndWritesNothing)
{
    CImage* image = Single("p.gsa", kAttrib8888, 3, 2, 2, [](int f, int x, int y) { return Pattern(f, x, y); });
    CImage* unkept = ByPath(WriteGsa("u.gsa", GsaSpec{3, 2, 3, 2, 2, kAttrib8888, Pattern}), 0, 0, 0);
    ASSERT_TRUE(image && unkept);
    const std::vector<uint32_t> before = RawPixels(image);
    struct Case {
        int x, y, frame;
    };
    // For 3 x 2 pixels and 2 frames these are the first values outside on either side of each
    // range. The last case takes the extremes of int, where an offset computed before the range
    // check would overflow.
    for (Case c : {Case{-1, 0, 0}, Case{3, 0, 0}, Case{0, -1, 0}, Case{0, 2, 0}, Case{0, 0, -1}, Case{0, 0, 2},
                   Case{INT32_MIN, INT32_MAX, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " frame " << c.frame);
        EXPECT_EQ(ColorNumber(image->GetPixelColor(c.x, c.y, c.frame)), 0u);
        EXPECT_EQ(image->GetRawPixel(c.x, c.y, c.frame), 0u);
        image->SetRawPixel(c.x, c.y, c.frame, 0xFFFFFFFFu);
        // The whole picture is compared, because a write with x = 3 could otherwise land unnoticed
        // in the first pixel of the next row.
        EXPECT_EQ(RawPixels(image), before);
    }
    // Without a kept record there is nothing to read or write.
    EXPECT_EQ(unkept->GetRawPixel(1, 1, 0), 0u);
    EXPECT_EQ(ColorNumber(unkept->GetPixelColor(1, 1, 0)), 0u);
    unkept->SetRawPixel(1, 1, 0, 7);
    EXPECT_EQ(unkept->GetRawPixel(1, 1, 0), 0u);
    unkept->Release();
    image->Release();
}

// A host-edited record whose tile's pitch holds fewer pixels than its width:
// the pixel that straddles the end of the pitch is neither read nor written
// (by the pixel operations and by a stamp into the image), those inside are.
TEST_F(ImagePixelsTest, PixelStraddlingTheEndOfThePitchIsNeitherReadNorWritten)
{
    struct Case {
        const char* what;
        int attrib, pitch; // 4 x 2 pixels
        // This is the pitch divided by the pixel size, rounded down: 7 / 2 gives 3, 14 / 4 gives 3
        // and 5 / 4 gives 1. With 7 bytes a row, pixel 3 would take byte 6 and the first byte of
        // the next row.
        int straddling;    // the first pixel of a row that does not fit whole
    };
    const Case cases[] = {
        {"4444, 7 bytes a row", kAttrib4444, 7, 3},
        {"8888, 14 bytes a row", kAttrib8888, 14, 3},
        {"8888, 5 bytes a row", kAttrib8888, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImage* image = Single("p.gsa", c.attrib, 4, 2, 1, [](int, int, int) { return 0u; });
        CImage* src = Single("s.gsa", kAttrib8888, 4, 2, 1, [](int, int, int) { return 0xFF102030u; });
        ASSERT_TRUE(image && src);
        // The buffer ends exactly with the second row, so a straddling access in the last row also
        // leaves the allocation.
        const int bytes = c.pitch * 2;
        HandSurface hand(4, 2, c.pitch, c.attrib, bytes);
        uint8_t* rows = TImagePixels(hand.get());
        // At most 28 bytes are filled, from 0xA0 to 0xBB, so they are distinct and non-zero: a
        // shifted read gives a wrong value, and a refused read cannot be mistaken for the stored
        // bytes.
        for (int i = 0; i < bytes; ++i)
            rows[i] = uint8_t(0xA0 + i);
        const std::vector<uint8_t> before(rows, rows + bytes);
        // The tile slot of the record is pointed at the hand-made surface and the image's own tile
        // is remembered. The slot must be restored before Release, as the hand-made buffer belongs
        // to its vector. The checks in between are non-fatal, so a failure does not skip the
        // restoring.
        TImage** tile = &TImageAniTiles(image->GetAnimation())[0];
        TImage* own = *tile;
        *tile = hand.get();

        const int bpp = c.attrib == kAttrib8888 ? 4 : 2;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                // Starting from zero matters for 16-bit pixels, where the copy fills just two of
                // the four bytes.
                uint32_t want = 0;
                if (x < c.straddling)
                    std::memcpy(&want, rows + y * c.pitch + x * bpp, size_t(bpp));
                EXPECT_EQ(image->GetRawPixel(x, y, 0), want);
                // Writes are tried on the pixels that do not fit and nowhere else, so the bytes
                // saved in before still describe the surface when the stamp begins.
                if (x >= c.straddling) {
                    EXPECT_EQ(ColorNumber(image->GetPixelColor(x, y, 0)), 0u);
                    image->SetRawPixel(x, y, 0, 0xFFFFFFFFu);
                }
            }
        }
        image->StampImage(0, 0, src, 4, 0, 1.0f, 1.0f, 1.0f);
        // Only the pixels that fit whole were stamped, with the source's raw
        // value (cut to 16 bits in 4444).
        std::vector<uint8_t> want = before;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < c.straddling; ++x) {
                const uint32_t v = c.attrib == kAttrib8888 ? 0xFF102030u : 0x2030u;
                std::memcpy(want.data() + y * c.pitch + x * bpp, &v, size_t(bpp));
            }
        // Comparing the whole buffer also covers the spare bytes at the row ends: with a pitch of
        // 7, bytes 6 and 13 must still hold 0xA6 and 0xAD.
        EXPECT_EQ(std::vector<uint8_t>(rows, rows + bytes), want);

        *tile = own;
        src->Release();
        image->Release();
    }
}

TEST_F(ImagePixelsTest, StreamedRecordAnswersInsideItsFirstTileOnly)
{
    // 3 x 2 tiles of 4 x 4: the first tile is smaller than the picture.
    CImage* image = ByPath(WriteGsa("s.gsa", GsaSpec{4, 4, 12, 8, 1, kAttrib8888, Pattern}), 0, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetRawPixel(1, 1, 0), 0u); // not streamed in yet
    // Drawing brings the first tile in, after which the same read that gave 0 gives the file's
    // pixel.
    image->DrawVisible(0, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(image->GetRawPixel(1, 1, 0), Pattern(0, 1, 1));
    EXPECT_EQ(image->GetRawPixel(3, 3, 0), Pattern(0, 3, 3));
    EXPECT_EQ(image->GetRawPixel(4, 0, 0), 0u); // inside the picture, outside the tile
    EXPECT_EQ(image->GetRawPixel(0, 4, 0), 0u);
    image->Release();

    // A block-format tile has no colour reading.
    CImage* dxt = ByPath(WriteGsa("d.gsa", GsaSpec{4, 4, 8, 4, 1, kAttribDXT1, Pattern}), 0, 1, 0);
    ASSERT_NE(dxt, nullptr);
    dxt->DrawVisible(0, 0, 0, 0, 0, 1, 1);
    // The tile has to be present and still in block format here; a tile that was never streamed in
    // would also read as zero, and the colour check below would prove nothing.
    ASSERT_NE(TImageAniTiles(dxt->GetAnimation())[0], nullptr);
    ASSERT_EQ(TImageAniTiles(dxt->GetAnimation())[0]->attrib, kAttribDXT1);
    // Takes away assertions raised so far, so that the comparison below sees just the one from
    // GetPixelColor.
    asserts.Take();
    EXPECT_EQ(ColorNumber(dxt->GetPixelColor(0, 0, 0)), 0u);
    EXPECT_EQ(asserts.Take(), (std::vector<Assertion>{{"0", "CImage", 945}}));
    dxt->Release();
}

TEST_F(ImagePixelsTest, MakeGrayWeightsAndAlpha)
{
    struct Case {
        const char* name;
        int attrib;
        uint32_t in;
        uint16_t out;
    };
    // The weights are 0.299, 0.587 and 0.114, with fractions dropped and the top 4 bits of the
    // gray repeated in three channels. In 4444 a channel of 15 counts as 240, so red gives 71 and
    // digit 4. For 0x1212 the 5-bit channels 4, 16 and 18 count as 32, 128 and 144, giving gray
    // 101 and digit 6. A 1555 source becomes opaque whatever its alpha bit, except for the colour
    // key, which gets alpha 0.
    const Case cases[] = {
        {"4444 white", kAttrib4444, 0xFFFF, 0xFFFF},  // gray 240
        {"4444 red", kAttrib4444, 0xFF00, 0xF444},    // gray 71
        {"4444 green", kAttrib4444, 0xF0F0, 0xF888},  // gray 140
        {"4444 blue", kAttrib4444, 0xF00F, 0xF111},   // gray 27
        {"4444 alpha kept", kAttrib4444, 0x7000, 0x7000},
        {"1555 colour key", kAttrib1555, 0x1212, 0x0666}, // gray 101, transparent
        {"1555 colour key, alpha bit set", kAttrib1555, 0x9212, 0x0666},
        {"1555 white", kAttrib1555, 0x7FFF, 0xFFFF},
        {"1555 black is opaque", kAttrib1555, 0x0000, 0xF000},
        {"8888 red", kAttrib8888, 0x80FF0000, 0x8444},
        {"8888 white", kAttrib8888, 0xF0FFFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImage* src = CreateImage(2, 1, c.attrib);
        TImage* dst = CreateImage(2, 1, kAttrib4444);
        ASSERT_TRUE(src && dst);
        // Both pixels get the same value, so an error in the step from one pixel to the next shows
        // as a difference in the second result.
        for (int i = 0; i < 2; ++i) {
            if (c.attrib == kAttrib8888)
                std::memcpy(TImagePixels(src) + 4 * i, &c.in, 4);
            else {
                uint16_t v = uint16_t(c.in);
                std::memcpy(TImagePixels(src) + 2 * i, &v, 2);
            }
        }
        MakeGray(src, dst);
        uint16_t got[2];
        std::memcpy(got, TImagePixels(dst), 4);
        EXPECT_EQ(got[0], c.out);
        EXPECT_EQ(got[1], c.out);

        // The blend at 100 and above is the same conversion.
        for (int percent : {100, 150}) {
            // Without clearing, the result left by MakeGray would satisfy the check even if the
            // blend wrote nothing.
            ClearImage(dst);
            CImage::BlendToGray(src, dst, percent);
            std::memcpy(got, TImagePixels(dst), 4);
            EXPECT_EQ(got[0], c.out) << "percent " << percent;
        }
        DestroyImage(&src);
        DestroyImage(&dst);
    }
}

TEST_F(ImagePixelsTest, BlendToGrayMovesByThePercentage)
{
    const uint16_t pixels[] = {0xFF00, 0xF0F0, 0x1234, 0xFFFF, 0x0000, 0x8C3A};
    const int n = int(sizeof(pixels) / sizeof(pixels[0]));
    TImage* src = CreateImage(n, 1, kAttrib4444);
    TImage* dst = CreateImage(n, 1, kAttrib4444);
    ASSERT_TRUE(src && dst);
    std::memcpy(TImagePixels(src), pixels, sizeof(pixels));
    auto out = [&](int i) {
        uint16_t v;
        std::memcpy(&v, TImagePixels(dst) + 2 * i, 2);
        return v;
    };

    // Pixel 0 is pure red, 240 with gray 71. Halfway, red falls to about 156 and the other
    // channels rise to 35; their top 4 bits are 9, 2 and 2, and alpha F is kept.
    CImage::BlendToGray(src, dst, 50);
    EXPECT_EQ(out(0), 0xF922); // R' 156, G' = B' = 35

    CImage::BlendToGray(src, dst, 0); // a 4444 source comes back unchanged
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out(i), pixels[i]) << i;

    // Other sources at 0: their colours cut to 4 bits, the 1555 alpha rule.
    TImage* s1555 = CreateImage(2, 1, kAttrib1555);
    const uint16_t in1555[] = {0x7FFF, 0x1212};
    std::memcpy(TImagePixels(s1555), in1555, 4);
    // White with a clear alpha bit still comes out opaque. The colour key 0x1212 has channels 32,
    // 128 and 144, whose top 4 bits are 2, 8 and 9, and gets alpha 0, hence 0x0289.
    CImage::BlendToGray(s1555, dst, 0);
    EXPECT_EQ(out(0), 0xFFFF);
    EXPECT_EQ(out(1), 0x0289);
    DestroyImage(&s1555);
    DestroyImage(&src);
    DestroyImage(&dst);
}

TEST_F(ImagePixelsTest, GrayConversionsStayInsideTheirSurfaces)
{
    struct Case {
        const char* name;
        int srcW, srcH, srcPitch, srcAttrib, srcBytes;
        int dstW, dstH, dstPitch, dstBytes;
    };
    // Each row breaks one condition of a conversion. Four 4444 pixels need 8 bytes a row but the
    // pitch says 2; four 8888 pixels need 16, and a pitch of 8 would do for a 16-bit format only.
    // The negative height comes with no row bytes at all, so reading even one pixel would overrun.
    const Case cases[] = {
        {"block-format source", 2, 2, 8, kAttribDXT1, 16, 2, 2, 4, 8},
        {"destination too small", 4, 4, 8, kAttrib4444, 32, 2, 2, 4, 8},
        {"source pitch too small", 4, 4, 2, kAttrib4444, 8, 4, 4, 8, 32},
        {"8888 source pitch of a 16-bit one", 4, 1, 8, kAttrib8888, 8, 4, 1, 8, 8},
        {"negative height", 4, -4, 8, kAttrib4444, 0, 4, 4, 8, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandSurface src(c.srcW, c.srcH, c.srcPitch, c.srcAttrib, c.srcBytes);
        HandSurface dst(c.dstW, c.dstH, c.dstPitch, kAttrib4444, c.dstBytes);
        // The destination is filled with a marker, so a refused conversion is recognised by its
        // survival in every position.
        for (int i = 0; i < c.dstBytes / 2; ++i)
            dst.Set16(i, 0xBEEF);
        MakeGray(src.get(), dst.get());
        // A percentage below 100 takes the real blend, since from 100 on the result is that of
        // MakeGray.
        CImage::BlendToGray(src.get(), dst.get(), 30);
        for (int i = 0; i < c.dstBytes / 2; ++i)
            EXPECT_EQ(dst.At16(i), 0xBEEF) << i;
    }
    // There is nothing to compare here; the call just has to return.
    MakeGray(nullptr, nullptr);
}

// Provides a source whose pixels tell their own position and an empty destination, both 10 x 10 in
// 4444. Source pixel (3, 2) holds 0xF023, so a copied value shows where it came from, and the
// alpha of F keeps even pixel (0, 0) different from the zero background.
class StampTest : public ImagePixelsTest {
protected:
    void SetUp() override
    {
        ImagePixelsTest::SetUp();
        src = Single("src.gsa", kAttrib4444, 10, 10, 1, [](int, int x, int y) { return 0xF000u | (y << 4) | x; });
        dst = Single("dst.gsa", kAttrib4444, 10, 10, 1, [](int, int, int) { return 0u; });
        // A fatal failure here skips the test body but still runs TearDown, which is why the
        // pointers start as null and are tested there before release.
        ASSERT_TRUE(src && dst);
    }
    // The images are released before the base class takes its fixture down, the reverse of the
    // order in SetUp.
    void TearDown() override
    {
        if (src)
            src->Release();
        if (dst)
            dst->Release();
        ImagePixelsTest::TearDown();
    }
    CImage* src = nullptr;
    CImage* dst = nullptr;
};

TEST_F(StampTest, ScaleOneCopiesTheOverlap)
{
    struct Case {
        const char* name;
        int x, y, border;
        std::function<uint32_t(int dx, int dy)> expected;
    };
    // At x = -3 source columns 3 to 9 land in columns 0 to 6, and the three columns on the right
    // stay zero. With the most negative border, subtracting the border from the size 10 would
    // overflow an int; the positions it adds around the source read as zero, so row 0 and column 0
    // are expected to be zero.
    const Case cases[] = {
        {"left of the image", -3, 0, 0,
         [](int dx, int dy) { return dx <= 6 ? 0xF000u | (dy << 4) | (dx + 3) : 0u; }},
        {"border 2", 1, 0, 2,
         [](int dx, int dy) {
             // A border of 2 leaves source positions 2 to 7 in both directions; moved by x = 1
             // they fill columns 3 to 8 and rows 2 to 7.
             int sx = dx - 1, sy = dy;
             return sx >= 2 && sx <= 7 && sy >= 2 && sy <= 7 ? 0xF000u | (sy << 4) | sx : 0u;
         }},
        {"below right", 4, 6, 0,
         [](int dx, int dy) { return dx >= 4 && dy >= 6 ? 0xF000u | ((dy - 6) << 4) | (dx - 4) : 0u; }},
        // Taken as written: the stamp reaches past every edge of the source,
        // and the work stays within the destination.
        {"most negative border", 1, 1, INT_MIN,
         [](int dx, int dy) { return dx >= 1 && dy >= 1 ? 0xF000u | ((dy - 1) << 4) | (dx - 1) : 0u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination is shared by the cases, so what the previous stamp left must be wiped
        // first.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                dst->SetRawPixel(x, y, 0, 0);
        dst->StampImage(c.x, c.y, src, 4, c.border, 1.0f, 1.0f, 1.0f);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(dst->GetRawPixel(x, y, 0), c.expected(x, y)) << x << "," << y;
    }
}

TEST_F(StampTest, RefusedArgumentsChangeNothing)
{
    CImage* unkept = ByPath(WriteGsa("u.gsa", GsaSpec{10, 10, 10, 10, 1, kAttrib4444, Pattern}), 0, 0, 0);
    ASSERT_NE(unkept, nullptr);
    struct Case {
        const char* name;
        CImage* target;
        IImage* source;
        int x, y, mode;
        float sx, sy, alpha;
    };
    // NaN stands apart from the zero scales because comparisons such as "not above 0" and "0 or
    // less" answer differently for it. The positions are just clear of the overlap: with 10 x 10
    // images, 10 is the first column or row past the destination, and -11 puts the source wholly
    // before it.
    const Case cases[] = {
        {"mode 5", dst, src, 0, 0, 5, 1, 1, 1},
        {"negative mode", dst, src, 0, 0, -1, 1, 1, 1},
        {"negative alpha", dst, src, 0, 0, 4, 1, 1, -0.5f},
        {"scale x 0", dst, src, 0, 0, 4, 0, 1, 1},
        {"scale y 0", dst, src, 0, 0, 4, 1, 0, 1},
        {"scale NaN", dst, src, 0, 0, 4, std::nanf(""), 1, 1},
        {"no source", dst, nullptr, 0, 0, 4, 1, 1, 1},
        {"source without record", dst, unkept, 0, 0, 4, 1, 1, 1},
        {"left of the source width", dst, src, -11, 0, 4, 1, 1, 1},
        {"at the right edge", dst, src, 10, 0, 4, 1, 1, 1},
        {"above", dst, src, 0, -11, 4, 1, 1, 1},
        {"at the bottom edge", dst, src, 0, 10, 4, 1, 1, 1},
    };
    const std::vector<uint32_t> before = RawPixels(dst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.target->StampImage(c.x, c.y, c.source, c.mode, 0, c.sx, c.sy, c.alpha);
        EXPECT_EQ(RawPixels(dst), before);
    }
    // A target without a record takes nothing either.
    unkept->StampImage(0, 0, src, 4, 0, 1, 1, 1);
    // The stamp must not create a record for a target that had none.
    EXPECT_EQ(unkept->GetAnimation(), nullptr);
    unkept->Release();
}

TEST_F(StampTest, ModesCompareColoursAndAlpha)
{
    // Red against blue: as raw 8888 values red is larger, as colours
    // (r + 256 g + 65536 b + 2^24 a) it is smaller.
    struct Case {
        const char* name;
        int mode;
        float alpha;
        uint32_t source, target, result;
    };
    // The result shows both the decision and the value written. Alpha 0x80 doubled would be 256
    // and is held at 0xFF, which exceeds 0xF0, so the source is written with alpha FF. Alpha 0xFF
    // halved becomes 0x7F, below 0x90, and that scaled alpha is stored. Mode 4 compares nothing,
    // so even a wholly transparent zero replaces white.
    const Case cases[] = {
        {"0: smaller colour", 0, 1, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000},
        {"1: not larger", 1, 1, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF},
        {"1: larger", 1, 1, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF},
        {"2: lower alpha", 2, 1, 0x80FF0000, 0xFF0000FF, 0x80FF0000},
        {"3: not higher alpha", 3, 1, 0x80FF0000, 0xFF0000FF, 0xFF0000FF},
        {"3: higher scaled alpha", 3, 2, 0x80FF0000, 0xF00000FF, 0xFFFF0000},
        {"2: scaled below", 2, 0.5f, 0xFF00FF00, 0x900000FF, 0x7F00FF00},
        {"4: always", 4, 1, 0x00000000, 0xFFFFFFFF, 0x00000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage* s = Single("s8.gsa", kAttrib8888, 1, 1, 1, [&](int, int, int) { return c.source; });
        CImage* t = Single("t8.gsa", kAttrib8888, 1, 1, 1, [&](int, int, int) { return c.target; });
        ASSERT_TRUE(s && t);
        t->StampImage(0, 0, s, c.mode, 0, 1, 1, c.alpha);
        EXPECT_EQ(t->GetRawPixel(0, 0, 0), c.result);
        s->Release();
        t->Release();
    }
    // A scaled alpha into 4444 stays a 4444 value: 0xF0A5 at half alpha.
    dst->SetRawPixel(0, 0, 0, 0);
    CImage* s = Single("s4.gsa", kAttrib4444, 1, 1, 1, [](int, int, int) { return 0xF0A5u; });
    dst->StampImage(0, 0, s, 4, 0, 1, 1, 0.5f);
    // Alpha F halved becomes 7, while the colour digits 0, A and 5 stay as they were.
    EXPECT_EQ(dst->GetRawPixel(0, 0, 0), 0x70A5u);
    s->Release();
}

// Forwards to a path image and counts the pixel reads made of it.
class CountingSource : public IImage {
public:
    // The wrapped image is neither owned nor released here, so it must outlive the wrapper.
    explicit CountingSource(IImage* image) : m_pImage(image) {}
    int reads = 0;

    int GetWidth() override { return m_pImage->GetWidth(); }
    int GetHeight() override { return m_pImage->GetHeight(); }
    int GetNumFrame() override { return m_pImage->GetNumFrame(); }
    void DrawVisible(int, int, int, int, int, int, int) override {}
    void DrawFrame(int, int, PixelColor, int) override {}
    void Draw(int, int, int) override {}
    bool UpdateTile(int, int, int, TImage*) override { return false; }
    // Colour and raw reads raise the same counter, so a source position read once in both ways
    // adds 2.
    PixelColor GetPixelColor(int x, int y, int frame) override
    {
        ++reads;
        return m_pImage->GetPixelColor(x, y, frame);
    }
    void SetScale(float) override {}
    void SetScaleXY(float, float) override {}
    void SetBlendMode(int) override {}
    void SetRotation(float) override {}
    void SetOrigin(int, int) override {}
    void Release() override {}
    void ForceRelease() override {}
    void DrawFrameFlags(int, int, int, int, PixelColor) override {}
    void SetFrames(const TImageAni*) override {}
    // The record has to be passed on, because a stamp refuses a source without one and would then
    // make no reads to count.
    TImageAni* GetAnimation() override { return m_pImage->GetAnimation(); }
    void StampImage(int, int, IImage*, int, int, float, float, float) override {}
    uint32_t GetRawPixel(int x, int y, int frame) override
    {
        ++reads;
        return m_pImage->GetRawPixel(x, y, frame);
    }
    void SetRawPixel(int, int, int, uint32_t) override {}
    void MakeGray(const TImage*, TImage*) override {}

private:
    IImage* m_pImage;
};

// A mode that never writes still walks the source: its colour and its raw
// value once per source position, as with a mode that writes.
TEST_F(StampTest, ModeThatNeverWritesStillReadsTheSource)
{
    struct Case {
        int mode;
        bool writes;
    };
    const Case cases[] = {{4, true}, {5, false}, {-1, false}, {INT_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                dst->SetRawPixel(x, y, 0, 0);
        // A new wrapper for each case starts the count at zero.
        CountingSource counted(src);
        dst->StampImage(2, 3, &counted, c.mode, 0, 1, 1, 1);
        EXPECT_EQ(counted.reads, 2 * 8 * 7) << "8 columns x 7 rows reach the destination";
        // Destination pixel (2, 3) receives source pixel (0, 0), which is 0xF000, so a non-zero
        // value there means that the mode wrote.
        EXPECT_EQ(dst->GetRawPixel(2, 3, 0) != 0, c.writes);
    }
}

// The stamp written out plainly on arrays of 4444 values, for comparing
// with the library pixel by pixel.
std::vector<uint16_t> ReferenceStamp(std::vector<uint16_t> dst, int dw, int dh, const std::vector<uint16_t>& src,
                                     int sw, int sh, int x, int y, int mode, int border, float scaleX, float scaleY)
{
    // Widens the 4-bit channels to 0 to 255 and joins them with alpha on top, so alpha decides a
    // comparison first, then blue, green and red.
    auto colour = [](uint16_t v) {
        uint32_t r = ((v >> 8) & 15) * 17, g = ((v >> 4) & 15) * 17, b = (v & 15) * 17, a = (v >> 12) * 17;
        return r + 256 * g + 65536 * b + 16777216 * a;
    };
    // Positions outside the source read as zero, which is what a negative border brings into the
    // stamp.
    auto srcAt = [&](int px, int py) -> uint16_t {
        return px >= 0 && py >= 0 && px < sw && py < sh ? src[size_t(py * sw + px)] : 0;
    };
    // Here r counts rows of the enlarged source from its top edge. A negative y starts the count
    // at -y, the first row that can reach the destination, whatever the border; otherwise it
    // starts at the border. It stops at the source's far border or the bottom of the destination.
    for (int r = y < 0 ? -y : border; r / scaleY < sh - border && y + r < dh; ++r) {
        for (int c = x < 0 ? -x : border; c / scaleX < sw - border && x + c < dw; ++c) {
            // Rounding down matters for the negative positions a negative border gives: at scale
            // 2, position -1 belongs to source column -1, which is zero, whereas cutting the
            // fraction off would repeat column 0.
            int sx = int(std::floor(float(c) / scaleX)), sy = int(std::floor(float(r) / scaleY));
            uint16_t raw = srcAt(sx, sy);
            uint32_t sc = colour(raw);
            // The block starts at every single position, so at scales above 1 neighbouring blocks
            // overlap and later ones see what earlier ones wrote. At scale 2 position 0 covers
            // columns 0 and 1 and position 1 covers 1 and 2. A source 5 wide thus reaches column
            // 10, one past its plain doubled width. The order of the loops is therefore part of
            // the result.
            for (int r2 = r; r2 < r + scaleY; ++r2) {
                for (int c2 = c; c2 < c + scaleX; ++c2) {
                    int px = x + c2, py = y + r2;
                    bool inside = px >= 0 && py >= 0 && px < dw && py < dh;
                    // The inside test guards the array index as well as the write; blocks may
                    // stick out on any side, with negative coordinates when the border is
                    // negative.
                    uint32_t dc = inside ? colour(dst[size_t(py * dw + px)]) : 0;
                    uint32_t sa = sc >> 24, da = dc >> 24;
                    bool write = mode == 0 ? sc < dc : mode == 1 ? sc > dc : mode == 2 ? sa < da
                                                                 : mode == 3 ? sa > da : mode == 4;
                    // The source value is stored untouched, as the comparison runs at alpha 1 and
                    // needs no scaled alpha.
                    if (write && inside)
                        dst[size_t(py * dw + px)] = raw;
                }
            }
        }
    }
    return dst;
}

TEST_F(ImagePixelsTest, ScaledStampMatchesTheRuleBlockByBlock)
{
    const int sw = 5, sh = 4, dw = 13, dh = 11;
    // Distinct source values with varied alpha so that every mode decides.
    auto srcPixel = [](int, int x, int y) { return uint32_t(((x * 5 + y * 3) % 16) << 12 | (y << 8) | (x << 4) | 0x7); };
    // Blue is 0 here and 7 in the source, so where the alphas are equal the source has the larger
    // colour and modes 0 and 1 decide differently.
    auto dstPixel = [](int, int x, int y) { return uint32_t(((x + y * 7) % 16) << 12 | (x % 16) << 8 | (y % 16) << 4); };
    struct Case {
        int x, y, mode, border;
        float sx, sy;
    };
    const Case cases[] = {
        {0, 0, 4, 0, 2, 2},    {1, -1, 4, 0, 2, 2},   {-3, 2, 1, 0, 2, 2}, {2, 1, 0, 1, 2, 2},
        {0, 0, 2, 0, 2, 2},    {-2, -2, 3, 0, 2, 2},  {1, 0, 4, 0, 2.5f, 1.5f}, {0, 3, 1, 1, 3, 2},
        {4, 4, 0, 0, 0.5f, 2}, {-4, 0, 4, 2, 1.75f, 2.25f},
        // Just above 1: r + scale rounds to r + 1 in single precision from
        // r = 1 on, so those blocks are one pixel and the stamp ends where
        // the source does.
        {0, 0, 4, 0, 1.0000001f, 1.0000001f}, {2, 1, 1, 0, 1.0000001f, 2},
        // A negative border adds rows and columns of the zero colour around
        // the source, written by mode 4 and compared by the others.
        {2, 1, 4, -1, 1, 1},   {0, 0, 4, -2, 2, 2},   {3, 2, 0, -3, 1.5f, 2}, {1, 0, 2, -1, 2.5f, 1.5f},
        {-2, -1, 4, -2, 1, 1}, {0, 0, 1, -1, 3, 3},   {5, 4, 4, -40, 1, 1},
    };
    // Both arrays are filled row by row from the same functions that make the images, so the
    // reference and the library start from equal pixels.
    std::vector<uint16_t> srcValues, dstValues;
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            srcValues.push_back(uint16_t(srcPixel(0, x, y)));
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            dstValues.push_back(uint16_t(dstPixel(0, x, y)));
    CImage* s = Single("s.gsa", kAttrib4444, sw, sh, 1, srcPixel);
    ASSERT_NE(s, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << "," << c.y << " mode " << c.mode << " border " << c.border
                                        << " scale " << c.sx << "x" << c.sy);
        // The stamp changes its target, so each case begins with a fresh one; the source is only
        // read and serves them all.
        CImage* d = Single("d.gsa", kAttrib4444, dw, dh, 1, dstPixel);
        ASSERT_NE(d, nullptr);
        d->StampImage(c.x, c.y, s, c.mode, c.border, c.sx, c.sy, 1.0f);
        std::vector<uint16_t> want =
            ReferenceStamp(dstValues, dw, dh, srcValues, sw, sh, c.x, c.y, c.mode, c.border, c.sx, c.sy);
        // Counts the differing pixels but prints just the first five, so that a shifted stamp does
        // not flood the log.
        int wrong = 0;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                if (d->GetRawPixel(x, y, 0) != want[size_t(y * dw + x)] && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << d->GetRawPixel(x, y, 0)
                                  << " instead of " << want[size_t(y * dw + x)];
        EXPECT_EQ(wrong, 0);
        d->Release();
    }
    s->Release();
}

TEST_F(ImagePixelsTest, StampBetweenFormatsAndSizesStaysInside)
{
    struct Shape {
        int attrib, w, h;
    };
    const Shape shapes[] = {{kAttrib8888, 7, 3}, {kAttrib1555, 4, 9}, {kAttrib4444, 20, 2}, {kAttrib8888, 1, 1}};
    std::vector<CImage*> images;
    for (size_t i = 0; i < sizeof(shapes) / sizeof(shapes[0]); ++i) {
        images.push_back(Single("m" + std::to_string(i) + ".gsa", shapes[i].attrib, shapes[i].w, shapes[i].h, 1,
                                [](int f, int x, int y) { return Pattern(f, x, y) | 0x80000000u; }));
        ASSERT_NE(images.back(), nullptr);
    }
    // Every image is stamped into every other and into itself, from well outside to well inside
    // and at scales below, at and above 1. The loop compares nothing: it exercises the bounds, and
    // an access outside a surface is left for the address sanitizer to report.
    for (CImage* target : images)
        for (CImage* source : images)
            for (int off : {-21, -5, -1, 0, 2, 6})
                for (float scale : {0.5f, 1.0f, 3.0f})
                    for (int mode : {1, 4})
                        target->StampImage(off, -off / 2, source, mode, 0, scale, scale, mode == 4 ? 1.0f : 0.7f);

    // 8888 into 1555 at alpha 1: the raw value's low 16 bits.
    images[0]->SetRawPixel(0, 0, 0, 0x80112233u);
    // Raw bits are carried over rather than the colour converted: 0x80112233 ends as 0x2233,
    // although those bits mean another colour in 1555. The source pixel is set just before, since
    // the loop above may have overwritten it.
    images[1]->StampImage(0, 0, images[0], 4, 0, 1, 1, 1);
    EXPECT_EQ(images[1]->GetRawPixel(0, 0, 0), 0x2233u);
    for (CImage* image : images)
        image->Release();
}

} // namespace
