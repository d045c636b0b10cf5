// Pixel packing of the direct formats, the exact quotients of the decoders
// and the format change of a surface.
#include <climits>

#include "SurfaceFixture.h"
#include "surface/BlockDecode.h"
#include "surface/SurfaceFormat.h"

namespace {

// Checks the conversions of the surface code from single pixels up to whole surfaces. The first
// tests call the pack, unpack and quotient functions directly and need no display. The surface
// tests fill a surface with one repeated block, pass its pointer to TImageFormatChangeInLib and
// read pixels back from whatever the pointer then holds. The fixture's display decides the path:
// its native format chooses between decoding and keeping the blocks, and it can be told to refuse
// a surface. Surfaces from CreateImage must be destroyed in the test, because TearDown expects
// none alive.
TEST(PixelPacking, ComposeGivesTheListedValues)
{
    // The 1555 channel row works out as 0x10 >> 3 = 2, 0x20 >> 3 = 4 and 0x40 >> 3 = 8, so the
    // word is 0x8000 | 0x800 | 0x80 | 8 = 0x8888. Three different values show a swapped channel.
    // Alpha keeps only its top bit, which is why 127 and 128 are both listed.
    struct Case {
        const char* name;
        uint32_t got, want;
    } cases[] = {
        {"1555 alpha 128", ComposeHi1555(128, 255, 255, 255), 0xFFFF},
        {"1555 alpha 127", ComposeHi1555(127, 255, 255, 255), 0x7FFF},
        {"1555 low bits cut", ComposeHi1555(0, 0x07, 0x08, 0x0F), 0x0021},
        {"1555 channels in place", ComposeHi1555(0x80, 0x10, 0x20, 0x40), 0x8000 | (2 << 10) | (4 << 5) | 8},
        {"4444", ComposeHi4444(0xFF, 0x12, 0x34, 0x56), 0xF135},
        {"4444 low bits cut", ComposeHi4444(0x0F, 0x0F, 0x1F, 0x20), 0x0012},
        {"8888", ComposeHi8888(0x12, 0x34, 0x56, 0x78), 0x12345678},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(PixelPacking, ReduceAndGetAlphaGiveTheListedValues)
{
    struct Case {
        const char* name;
        // One signature for the three formats. The lambdas narrow the value to 16 bits and must
        // stay without captures, or they no longer convert to this function pointer.
        void (*reduce)(uint32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*);
        uint32_t v;
        // A full 5-bit channel comes back as 31 << 3 = 248 and a full 4-bit one as 15 << 4 = 240,
        // not as 255.
        uint8_t a, r, g, b;
    } cases[] = {
        {"1555 white", [](uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b) { ReduceHi1555(uint16_t(v), a, r, g, b); },
         0xFFFF, 255, 248, 248, 248},
        {"1555 channels", [](uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b) { ReduceHi1555(uint16_t(v), a, r, g, b); },
         0x0421, 0, 8, 8, 8},
        {"4444", [](uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b) { ReduceHi4444(uint16_t(v), a, r, g, b); },
         0xF0F0, 240, 0, 240, 0},
        {"4444 channels", [](uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b) { ReduceHi4444(uint16_t(v), a, r, g, b); },
         0x1234, 0x10, 0x20, 0x30, 0x40},
        {"8888", ReduceHi8888, 0x12345678, 0x12, 0x34, 0x56, 0x78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 1, so an output that reduce leaves unwritten shows up as a failure.
        uint8_t a = 1, r = 1, g = 1, b = 1;
        c.reduce(c.v, &a, &r, &g, &b);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
    // The 4-bit alpha is scaled by 16, 7 * 16 = 112, while the single alpha bit of 1555 gives 0 or
    // 255.
    EXPECT_EQ(getAlpha4444(0x7000), 112);
    EXPECT_EQ(getAlpha4444(0xFFFF), 240);
    EXPECT_EQ(getAlpha1555(0x7FFF), 0);
    EXPECT_EQ(getAlpha1555(0x8000), 255);
}

// Unpacking shifts back without filling the low bits, so packing again gives
// every 16-bit value back.
TEST(PixelPacking, EverySixteenBitValueSurvivesReduceThenCompose)
{
    // The counter is wider than the pixel: a uint16_t would wrap at 0xFFFF and the loop would not
    // end.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        uint8_t a, r, g, b;
        ReduceHi1555(uint16_t(v), &a, &r, &g, &b);
        ASSERT_EQ(ComposeHi1555(a, r, g, b), v);
        ReduceHi4444(uint16_t(v), &a, &r, &g, &b);
        ASSERT_EQ(ComposeHi4444(a, r, g, b), v);
        // Here a holds the result of ReduceHi4444, which overwrote the 1555 alpha, so this line
        // has to stay after the second reduce.
        ASSERT_EQ(getAlpha4444(uint16_t(v)), a);
    }
}

TEST(BlockQuotients, MultiplyAndShiftEqualsDivisionOverTheWholeRange)
{
    // Each lane on its own, beside neighbours at their largest and smallest.
    for (uint64_t x = 0; x <= surface::kDiv3Max; ++x)
        for (uint64_t other : {uint64_t(0), uint64_t(surface::kDiv3Max)})
            for (int lane = 0; lane < 3; ++lane) {
                // Three lanes of 21 bits fill bits 0 to 62 of the word. Lane k gets x or the
                // neighbour value, so a carry or borrow that leaks from one lane into the next
                // changes a quotient.
                uint64_t word = 0;
                for (int k = 0; k < 3; ++k)
                    word |= (k == lane ? x : other) << (21 * k);
                const uint64_t q = surface::Div3Lanes(word);
                // The neighbours are checked as well as the lane under test, since a leak damages
                // the lane beside the one that caused it.
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ((q >> (21 * k)) & 0x1FFFFF, (k == lane ? x : other) / 3) << x << " in lane " << lane;
            }
    // The bounds are inclusive, so the largest input named by each constant is itself tried.
    for (uint32_t x = 0; x <= surface::kDiv5Max; ++x)
        ASSERT_EQ(surface::Div5(x), x / 5) << x;
    for (uint32_t x = 0; x <= surface::kDiv7Max; ++x)
        ASSERT_EQ(surface::Div7(x), x / 7) << x;
}

// A surface of w x h blocks whose every block is `block`.
TImage* MakeBlockSurface(int attrib, int w, int h, const std::vector<uint8_t>& block)
{
    // Here w and h count blocks, not pixels. The caller owns the surface, and gets null when the
    // display refuses it.
    TImage* s = CreateImage(w, h, attrib);
    if (!s)
        return nullptr;
    // Rows are pitch bytes apart and blocks follow each other at the block's own size, so the
    // vector must be 8 bytes long for DXT1 and 16 for DXT3 and DXT5.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            std::memcpy(TImagePixels(s) + j * s->pitch + i * block.size(), block.data(), block.size());
    return s;
}

uint32_t Pixel8888(const TImage* s, int x, int y)
{
    uint32_t v;
    // The copy needs no alignment of the row data. Nothing checks x, y or the format, so the
    // surface must already be 8888 with the pixel inside it.
    std::memcpy(&v, TImagePixels(s) + y * s->pitch + x * 4, 4);
    return v;
}

uint16_t Pixel16(const TImage* s, int x, int y)
{
    uint16_t v;
    // Two bytes per pixel, so this fits the 1555 and 4444 surfaces only.
    std::memcpy(&v, TImagePixels(s) + y * s->pitch + x * 2, 2);
    return v;
}

// Worked blocks: indexes 0, 1, 2, 3 along each row (byte 0xE4).
TEST_F(SurfaceTest, WorkedBlocksDecodeToTheirColours)
{
    struct Case {
        const char* name;
        int attrib;
        std::vector<uint8_t> block;
        // The alpha sits in the top byte: in the a0 > a1 row 200, 100, 185 and 114 are 0xC8, 0x64,
        // 0xB9 and 0x72 before the greys of white over black.
        uint32_t want[4]; // 8888 of indexes 0..3 in row 0
    } cases[] = {
        // c0 = c1 = pure red: three-colour mode, index 3 transparent black.
        {"DXT1 c0 = c1", kAttribDXT1, {0x00, 0xF8, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
         {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0x00000000}},
        // White over black: thirds 170 and 85.
        {"DXT1 c0 > c1", kAttribDXT1, {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
         {0xFFFFFFFF, 0xFF000000, 0xFFAAAAAA, 0xFF555555}},
        // Black below white: half 127 (integer), then transparent black.
        {"DXT1 c0 < c1", kAttribDXT1, {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4},
         {0xFF000000, 0xFFFFFFFF, 0xFF7F7F7F, 0x00000000}},
        // DXT3 colour half with c0 < c1 takes the three-colour mode too;
        // alphas 0x0, 0x1, 0x8, 0xF per row give 0, 17, 136, 255.
        {"DXT3 c0 < c1", kAttribDXT3,
         {0x10, 0xF8, 0x10, 0xF8, 0x10, 0xF8, 0x10, 0xF8, 0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4},
         {0x00000000, 0x11FFFFFF, 0x887F7F7F, 0xFF000000}},
        // DXT5 a0 = 200 > a1 = 100, indexes 0, 1, 2, 7 in row 0:
        // 200, 100, (6*200 + 100)/7 = 185, (200 + 6*100)/7 = 114.
        {"DXT5 a0 > a1", kAttribDXT5,
         {200, 100, 0x88, 0x0E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
         {0xC8FFFFFF, 0x64000000, 0xB9AAAAAA, 0x72555555}},
        // a0 = 100 <= a1 = 200, indexes 2, 5, 6, 7: (4*100 + 200)/5 = 120,
        // (100 + 4*200)/5 = 180, 0, 255.
        {"DXT5 a0 <= a1", kAttribDXT5,
         {100, 200, 0xAA, 0x0F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
         {0x78FFFFFF, 0xB4000000, 0x00AAAAAA, 0xFF555555}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two blocks side by side give 8 x 4 pixels, so the second block also proves the step from
        // block to block; x % 4 maps both onto the same four colours.
        TImage* s = MakeBlockSurface(c.attrib, 2, 1, c.block);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(TImageFormatChangeInLib(&s, kAttrib8888));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // Alpha indexes take 3 bits each, 12 bits for a row. The zero bytes after row 0
                // leave the lower rows at index 0, whose alpha is a0 for every pixel.
                if (y == 0 || c.attrib != kAttribDXT5) { // the DXT5 cases give only row 0 its indexes
                    EXPECT_EQ(Pixel8888(s, x, y), c.want[x % 4]) << x << "," << y;
                }
            }
        DestroyImage(&s);
    }
}

TEST_F(SurfaceTest, FormatChangeOfDxt5ToA4444SurfaceOfPixels)
{
    const std::vector<uint8_t> block = {0xFF, 0x00, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24,
                                        0x1F, 0x00, 0x00, 0xF8, 0x1B, 0x6C, 0xB1, 0xC6};
    TImage* s = MakeBlockSurface(kAttribDXT5, 8, 4, block);
    ASSERT_NE(s, nullptr);
    // The same blocks decoded to 8888 serve as the expected picture, so the 4444 values need no
    // table of their own.
    TImage* ref = MakeBlockSurface(kAttribDXT5, 8, 4, block);
    ASSERT_TRUE(TImageFormatChangeInLib(&ref, kAttrib8888));

    // Kept only to compare addresses. The surface behind it is destroyed by the change, so it must
    // not be read afterwards.
    TImage* old = s;
    ASSERT_TRUE(TImageFormatChangeInLib(&s, kAttrib4444));
    EXPECT_NE(s, old);
    // The two still alive are ref and the new s.
    EXPECT_EQ(display.LiveSurfaces(), 2); // the DXT5 surface is gone
    // 8 x 4 blocks become 32 x 16 pixels, and 32 pixels of 2 bytes give the pitch of 64.
    EXPECT_EQ(s->w, 32);
    EXPECT_EQ(s->h, 16);
    EXPECT_EQ(s->pitch, 64);
    EXPECT_EQ(s->attrib, kAttrib4444);
    // The decoded surface has its display words cleared, unlike one fresh from the reference
    // display, which carries that display's own values.
    EXPECT_EQ(s->nUseCount, 0);
    EXPECT_EQ(s->dwDisplay[0], 0u);
    EXPECT_EQ(s->dwDisplay[1], 0u);
    EXPECT_EQ(s->dwState, 0u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t a, r, g, b;
            ReduceHi8888(Pixel8888(ref, x, y), &a, &r, &g, &b);
            // The match is exact: 4444 output is the 8888 colour with its low bits cut, with no
            // rounding or dithering.
            ASSERT_EQ(Pixel16(s, x, y), ComposeHi4444(a, r, g, b)) << x << "," << y;
        }
    DestroyImage(&s);
    DestroyImage(&ref);
}

TEST_F(SurfaceTest, FormatChangeWithABlockFormatDisplayKeepsTheBlocks)
{
    // With either native format the change succeeds without decoding, so true does not mean that
    // the surface now has the format asked for; a caller has to look at attrib.
    for (int native : {3, 5}) {
        SCOPED_TRACE(native);
        display.SetNativeFormat(native);
        TImage* s = CreateImage(8, 4, kAttribDXT3);
        ASSERT_NE(s, nullptr);
        TImage* old = s;
        ASSERT_TRUE(TImageFormatChangeInLib(&s, kAttrib8888));
        EXPECT_EQ(s, old);
        EXPECT_EQ(s->attrib, kAttribDXT3);
        // The size is rewritten from blocks to pixels, 8 * 4 = 32 and 4 * 4 = 16, while the pitch
        // still counts the bytes of 8 blocks of 16 bytes.
        EXPECT_EQ(s->w, 32);
        EXPECT_EQ(s->h, 16);
        EXPECT_EQ(s->pitch, 8 * 16);
        EXPECT_EQ(s->dwState, 0u);
        EXPECT_EQ(s->dwDisplay[0], refhost::kRefDisplayWord0);
        DestroyImage(&s);

        // A direct surface only loses its display state word.
        s = CreateImage(8, 4, kAttrib1555);
        ASSERT_TRUE(TImageFormatChangeInLib(&s, kAttrib8888));
        EXPECT_EQ(s->w, 8);
        EXPECT_EQ(s->attrib, kAttrib1555);
        EXPECT_EQ(s->dwState, 0u);
        DestroyImage(&s);
    }
}

TEST_F(SurfaceTest, FormatChangeResults)
{
    struct Case {
        const char* name;
        int attrib, w, h; // the surface (made by Display)
        int native;       // what the display answers
        // 0 for no refusal; 1 refuses the next surface asked for.
        int failSurfaceAt;
        int to;
        // Direct surfaces report success without being converted, and a block surface asked for
        // another block format, or for an unknown one, fails.
        bool result;
        bool replaced; // a new surface in the pointer
    } cases[] = {
        {"same format", kAttrib4444, 2, 2, 0, 0, kAttrib4444, true, false},
        {"1555 asked for 8888", kAttrib1555, 2, 2, 0, 0, kAttrib8888, true, false},
        {"DXT1 asked for DXT3", kAttribDXT1, 2, 2, 0, 0, kAttribDXT3, false, false},
        {"DXT1 asked for DXT1", kAttribDXT1, 2, 2, 0, 0, kAttribDXT1, true, false},
        {"DXT1 asked for 7", kAttribDXT1, 2, 2, 0, 0, 7, false, false},
        {"DXT1 asked for -1", kAttribDXT1, 2, 2, 0, 0, -1, false, false},
        {"display answering 4 decodes", kAttribDXT1, 2, 2, 4, 0, kAttrib1555, true, true},
        {"Display refuses the new surface", kAttribDXT5, 2, 2, 0, 1, kAttrib8888, false, false},
        {"no blocks", kAttribDXT3, 0, 3, 0, 0, kAttrib8888, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display.SetNativeFormat(c.native);
        TImage* s = CreateImage(c.w, c.h, c.attrib);
        ASSERT_NE(s, nullptr);
        TImage* old = s;
        // Set after CreateImage, so that the refusal meets the surface the change wants and not
        // the source.
        display.FailSurfaceAt(c.failSurfaceAt);
        EXPECT_EQ(TImageFormatChangeInLib(&s, c.to), c.result);
        if (c.replaced) {
            EXPECT_NE(s, old);
            EXPECT_EQ(s->attrib, c.to);
            // With no blocks the rule still holds: 0 x 3 blocks are replaced by a surface of 0 x
            // 12 pixels.
            EXPECT_EQ(s->w, 4 * c.w);
            EXPECT_EQ(s->h, 4 * c.h);
        } else {
            // Both a refusal and a success without conversion must leave the caller's pointer,
            // format and width as they were.
            EXPECT_EQ(s, old);
            EXPECT_EQ(s->attrib, c.attrib);
            EXPECT_EQ(s->w, c.w);
        }
        display.FailSurfaceAt(0);
        DestroyImage(&s);
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }
    // Neither a null argument nor a pointer to a null surface may be followed.
    EXPECT_FALSE(TImageFormatChangeInLib(nullptr, kAttrib8888));
    TImage* none = nullptr;
    EXPECT_FALSE(TImageFormatChangeInLib(&none, kAttrib8888));
}

// Heads that Display would not make: each is refused before a surface is
// made and before a block is read (the fake holds no rows at all).
TEST_F(SurfaceTest, FormatChangeRefusesHeadsItCannotDecode)
{
    struct Case {
        const char* name;
        // Two DXT1 blocks need 16 bytes, so a pitch of 15 is one short. 1 << 27 blocks are 2^29
        // pixels or 2^31 bytes in 8888, one more than an int holds, and (INT_MAX / 4 + 1) * 4 is
        // 2^31 as well.
        int w, h, pitch, native;
    } cases[] = {
        {"negative w", -1, 2, 16, 0},
        {"negative h", 2, -1, 16, 0},
        {"pitch shorter than the blocks", 2, 2, 15, 0},
        {"negative pitch", 2, 2, -16, 0},
        {"pixel pitch beyond 32 bits", 1 << 27, 1 << 27, 1 << 30, 0},
        {"w in pixels beyond 32 bits", INT_MAX / 4 + 1, 1, INT_MAX, 0},
        {"w in pixels beyond 32 bits, block display", INT_MAX / 4 + 1, 1, INT_MAX, 5},
        {"h in pixels beyond 32 bits, block display", 1, INT_MAX / 4 + 1, 8, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display.SetNativeFormat(c.native);
        FakeSurface s(c.w, c.h, c.pitch, kAttribDXT1, 0);
        TImage* p = s.get();
        EXPECT_FALSE(TImageFormatChangeInLib(&p, kAttrib8888));
        // The head belongs to the FakeSurface, so a refused change may neither replace nor destroy
        // it.
        EXPECT_EQ(p, s.get());
        EXPECT_EQ(p->w, c.w);
        EXPECT_EQ(p->h, c.h);
        EXPECT_EQ(display.SurfacesCreated(), 0);
    }
}

TEST_F(SurfaceTest, FormatChangeWithoutDisplayFails)
{
    // One complete DXT1 block with its 8 bytes, so the missing display is the only reason to fail.
    FakeSurface s(1, 1, 8, kAttribDXT1, 8);
    TImage* p = s.get();
    SetLibDisplay(nullptr);
    EXPECT_FALSE(TImageFormatChangeInLib(&p, kAttrib8888));
    EXPECT_EQ(p, s.get());
}

} // namespace
