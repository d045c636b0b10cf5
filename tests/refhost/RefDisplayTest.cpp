// The reference Display: surface allocation, handles and the compositor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "refhost/RefHost.h"

using namespace refhost;

namespace {

using Rgba = std::array<uint8_t, 4>;

// Pictures are packed RGBA rows, so w must be the width that was given to Composite. At width 5,
// pixel (3, 3) starts at byte (3 * 5 + 3) * 4 = 72. Nothing checks the range.
Rgba At(const std::vector<uint8_t>& pic, int w, int x, int y)
{
    const uint8_t* p = pic.data() + (static_cast<size_t>(y) * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Turns the channels into numbers, so that a mismatch prints as 127,0,128,255 and not as raw
// bytes.
std::string Str(const Rgba& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]);
}

// Full value in each channel leaves the picture's own colours as they are, which the drawing tests
// below rely on.
constexpr PixelColor kPlain{255, 255, 255, 255};

} // namespace

// The direct formats take 2 or 4 bytes per pixel. The DXT rows come to 8 and 16 bytes per pixel of
// width, 5 x 8 = 40 and 5 x 16 = 80, which is more than packed blocks would need: two DXT1 blocks
// of 8 bytes would make 16.
TEST(RefDisplaySurface, PitchFollowsTheAttribute)
{
    struct Case {
        int w, h, attrib, pitch;
    } cases[] = {
        {5, 3, kAttrib1555, 10}, {5, 3, kAttrib4444, 10}, {5, 3, kAttrib8888, 20},
        {5, 3, kAttribDXT1, 40}, {5, 3, kAttribDXT3, 80}, {5, 3, kAttribDXT5, 80},
        {1, 1, kAttrib8888, 4},
    };
    RefDisplay d;
    for (const Case& c : cases) {
        SCOPED_TRACE("attrib " + std::to_string(c.attrib));
        TImage* s = d.CreateSurface(c.w, c.h, c.attrib);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w, c.w);
        EXPECT_EQ(s->h, c.h);
        EXPECT_EQ(s->attrib, c.attrib);
        EXPECT_EQ(s->pitch, c.pitch);
        EXPECT_EQ(s->nUseCount, 0);
        // Display words carry markers so a test sees when the library resets them.
        EXPECT_EQ(s->dwDisplay[0], kRefDisplayWord0);
        EXPECT_EQ(s->dwDisplay[1], kRefDisplayWord1);
        EXPECT_EQ(s->dwState, kRefDisplayState);
        const uint8_t* px = TImagePixels(s);
        size_t bytes = static_cast<size_t>(c.h) * c.pitch;
        // New pixels must all be zero, over the full height times pitch: 3 x 20 = 60 bytes for the
        // 8888 case.
        EXPECT_EQ(std::count(px, px + bytes, 0), static_cast<long>(bytes));
        std::memset(TImagePixels(s), 0xAB, bytes); // all of it writable (ASan checks)
        d.DestroySurface(&s);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(d.LiveSurfaces(), 0);
}

// The sizes have to be worked out in more than 32 bits. 0x10000 x 0x10000 x 4 is 2^34, which would
// wrap to 0 and look like an empty surface. 8192 x 8193 x 4 fits in 32 bits but is one row more
// than 256 MiB, so only the cap stops it.
TEST(RefDisplaySurface, RefusesImpossibleSizesAndAttributes)
{
    struct Case {
        const char* name;
        int w, h, attrib;
    } cases[] = {
        {"negative width", -1, 4, kAttrib8888},
        {"negative height", 4, -1, kAttrib8888},
        {"attribute -1", 4, 4, -1},
        {"attribute 6", 4, 4, 6},
        {"pitch overflows 32 bits", 0x7FFFFFFF, 1, kAttribDXT5},
        {"size overflows 32 bits", 0x10000, 0x10000, kAttrib8888},
        {"over the cap", 8192, 8193, kAttrib8888},
    };
    RefDisplay d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.CreateSurface(c.w, c.h, c.attrib), nullptr);
    }
    EXPECT_EQ(d.LiveSurfaces(), 0);
    // A refused request leaves no trace in either counter.
    EXPECT_EQ(d.SurfacesCreated(), 0);
}

// A side of 0 is not an error, unlike a negative one. Such a surface is a real block that counts
// as live and has to be destroyed. Its pitch still follows the width alone: 7 x 4 = 28 with no
// rows at all.
TEST(RefDisplaySurface, EmptySurfacesAreValid)
{
    RefDisplay d;
    TImage* a = d.CreateSurface(0, 7, kAttrib4444);
    TImage* b = d.CreateSurface(7, 0, kAttrib8888);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->pitch, 0);
    EXPECT_EQ(b->pitch, 28);
    EXPECT_EQ(d.LiveSurfaces(), 2);
    d.DestroySurface(&a);
    d.DestroySurface(&b);
    EXPECT_EQ(d.LiveSurfaces(), 0);
}

// The failure happens once. With 3 set, the third call gives null, the fourth and fifth work
// again, and the refused one is not counted, so 4 surfaces are created.
TEST(RefDisplaySurface, FailSurfaceAtRefusesExactlyTheNthCall)
{
    RefDisplay d;
    d.FailSurfaceAt(3);
    TImage* got[5];
    for (TImage*& s : got)
        s = d.CreateSurface(2, 2, kAttrib1555);
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_NE(got[3], nullptr);
    EXPECT_NE(got[4], nullptr);
    EXPECT_EQ(d.SurfacesCreated(), 4);
    d.FailSurfaceAt(1);
    d.FailSurfaceAt(0); // cancels
    TImage* more = d.CreateSurface(1, 1, kAttrib1555);
    EXPECT_NE(more, nullptr);
    d.DestroySurface(&more);
    // got[2] is null here, which DestroySurface accepts.
    for (TImage*& s : got)
        d.DestroySurface(&s);
    EXPECT_EQ(d.LiveSurfaces(), 0);
}

TEST(RefDisplaySurface, DestroyToleratesNullAndNullsThePointer)
{
    RefDisplay d;
    d.DestroySurface(nullptr);
    TImage* none = nullptr;
    d.DestroySurface(&none);
    TImage* s = d.CreateSurface(1, 1, kAttrib8888);
    // Keeps the released address, which s loses when the call below sets it to null.
    TImage* copy = s;
    d.DestroySurface(&s);
    EXPECT_EQ(s, nullptr);
    // A second release of the same block is a fault of the caller and stops
    // the program rather than corrupting the heap.
    EXPECT_DEATH(d.DestroySurface(&copy), "not a live surface");
}

// Only the display is shared; each thread holds its own surfaces, up to 8 at a time, so that the
// blocks of both threads are live together and released in mixed order.
TEST(RefDisplaySurface, TwoThreadsAllocateAndFreeWithoutLosingCount)
{
    RefDisplay d;
    constexpr int kEach = 2000;
    auto worker = [&](int attrib) {
        std::vector<TImage*> held;
        for (int i = 0; i < kEach; ++i) {
            held.push_back(d.CreateSurface(1 + i % 7, 1 + i % 5, attrib));
            if (held.size() == 8) {
                for (TImage*& s : held)
                    d.DestroySurface(&s);
                held.clear();
            }
        }
        // Since 2000 is a multiple of 8, nothing is left over at present; this matters once kEach
        // changes to a number that is not.
        for (TImage*& s : held)
            d.DestroySurface(&s);
    };
    std::thread a(worker, kAttrib8888), b(worker, kAttrib4444);
    // Both threads must have ended before the counters are compared, or the totals would still be
    // moving.
    a.join();
    b.join();
    EXPECT_EQ(d.SurfacesCreated(), 2 * kEach);
    EXPECT_EQ(d.LiveSurfaces(), 0);
}

TEST(RefDisplayHandle, KeepsACopyUntilUpdatedOrReleased)
{
    RefDisplay d;
    TImage* s = d.CreateSurface(2, 1, kAttrib4444);
    uint16_t* px = reinterpret_cast<uint16_t*>(TImagePixels(s));
    // Stored low byte first, 0xF123 becomes 0x23, 0xF1 in the picture checked below.
    px[0] = 0xF123;
    px[1] = 0x0F00;
    uint32_t h1 = d.CreateHandle(s);
    uint32_t h2 = d.CreateHandle(s);
    EXPECT_NE(h1, 0u);
    EXPECT_GT(h2, h1);
    // Changes the surface after the handle was made. The handle must still show 0xF123, as it
    // holds its own copy.
    px[0] = 0;
    int w = 0, h = 0, attrib = -1;
    const std::vector<uint8_t>* pic = d.HandlePixels(h1, &w, &h, &attrib);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(attrib, kAttrib4444);
    EXPECT_EQ(*pic, (std::vector<uint8_t>{0x23, 0xF1, 0x00, 0x0F}));

    // Copies the surface again, so the 0 written above now shows. The 3 and 4 go into the call
    // record as a and b.
    d.UpdateHandle(h1, 3, 4, s);
    EXPECT_EQ(*d.HandlePixels(h1, nullptr, nullptr, nullptr), (std::vector<uint8_t>{0, 0, 0x00, 0x0F}));
    d.DestroySurface(&s); // the handle does not depend on the surface
    EXPECT_EQ(d.LiveHandles(), 2);
    d.ReleaseHandle(h1);
    EXPECT_EQ(d.HandlePixels(h1, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(d.LiveHandles(), 1);

    // Taken before h2 is released, so there are four records: two creations, one update and one
    // release. Creating or destroying a surface and looking at a handle's pixels are not recorded.
    auto calls = d.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].what, "CreateHandle");
    EXPECT_EQ(calls[0].handle, h1);
    EXPECT_EQ(calls[2].what, "UpdateHandle");
    EXPECT_EQ(calls[2].a, 3);
    EXPECT_EQ(calls[2].b, 4);
    EXPECT_EQ(calls[3].what, "ReleaseHandle");
    EXPECT_EQ(calls[3].handle, h1);
    d.ReleaseHandle(h2);
}

TEST(RefDisplayHandle, CopiesRowsThroughTheSurfacePitch)
{
    // A surface made by hand with 4 bytes of padding after each 2-pixel row.
    alignas(TImage) uint8_t block[sizeof(TImage) + 2 * 12] = {};
    // CreateSurface makes packed rows, so padding needs a block built by hand. It has not come
    // from the display and must not be given to DestroySurface.
    auto* s = reinterpret_cast<TImage*>(block);
    s->w = 2;
    s->h = 2;
    s->pitch = 12;
    s->attrib = kAttrib8888;
    uint8_t* rows = TImagePixels(s);
    // Each row gets 8 bytes of pixels and 4 of 0xEE. Row 1 starts at 10, so the expected 16 bytes
    // show both that the padding is dropped and that the second row is taken from offset 12, not
    // 8.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i)
            rows[y * 12 + i] = static_cast<uint8_t>(i < 8 ? 10 * y + i : 0xEE);
    RefDisplay d;
    uint32_t h = d.CreateHandle(s);
    const std::vector<uint8_t>* pic = d.HandlePixels(h, nullptr, nullptr, nullptr);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(*pic, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17}));
    d.ReleaseHandle(h);
}

TEST(RefDisplayHandle, RefusesUnreadableSurfacesAndFailHandleAt)
{
    RefDisplay d;
    EXPECT_EQ(d.CreateHandle(nullptr), 0u);
    TImage* s = d.CreateSurface(2, 2, kAttrib1555);
    // Two pixels of 1555 need 4 bytes, so a pitch of 2 would make the rows overlap. The handle is
    // refused with 0.
    s->pitch = 2; // narrower than a row
    EXPECT_EQ(d.CreateHandle(s), 0u);
    s->pitch = 4;
    // Unlike FailSurfaceAt, this failure lasts: the second call and the third both give 0. The two
    // refused calls above do not count towards it.
    d.FailHandleAt(2);
    uint32_t ok = d.CreateHandle(s);
    EXPECT_NE(ok, 0u);
    EXPECT_EQ(d.CreateHandle(s), 0u);
    EXPECT_EQ(d.CreateHandle(s), 0u);
    EXPECT_EQ(d.LiveHandles(), 1);
    d.ReleaseHandle(ok);
    d.DestroySurface(&s);
}

// A 2x2 picture with four known colours in each direct format, drawn at
// (1, 2) with scale 2: each source pixel covers a 2x2 square.
TEST(RefDisplayComposite, DrawsEachFormatAtOffsetAndScale)
{
    // Shows how each format widens to 8 bits. In 8888 the bytes stand as blue, green, red, alpha.
    // The 4444 word 0xF123 gives 0x10, 0x20, 0x30 and alpha 0xF0, each nibble moved up without
    // being repeated. The 1555 word 0x8883 holds red 2, green 4 and blue 3, which times 8 give
    // 0x10, 0x20 and 0x18, and its set top bit gives alpha 0xFF.
    struct Case {
        const char* name;
        int attrib;
        std::vector<uint8_t> pixels; // 2x2, rows packed
        Rgba expect[4];              // pixels (0,0), (1,0), (0,1), (1,1)
    } cases[] = {
        {"8888",
         kAttrib8888,
         {0x30, 0x20, 0x10, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x80},
         {{0x10, 0x20, 0x30, 0xFF}, {0xFF, 0, 0, 0xFF}, {0, 0xFF, 0, 0xFF}, {0, 0, 0xFF, 0x80}}},
        {"4444",
         kAttrib4444,
         {0x23, 0xF1, 0x00, 0xFF, 0xF0, 0xF0, 0x0F, 0x80},
         {{0x10, 0x20, 0x30, 0xF0}, {0xF0, 0, 0, 0xF0}, {0, 0xF0, 0, 0xF0}, {0, 0, 0xF0, 0x80}}},
        {"1555",
         kAttrib1555,
         {0x83, 0x88, 0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x80},
         {{0x10, 0x20, 0x18, 0xFF}, {0xF8, 0, 0, 0xFF}, {0, 0xF8, 0, 0xFF}, {0, 0, 0xF8, 0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefDisplay d;
        TImage* s = d.CreateSurface(2, 2, c.attrib);
        std::memcpy(TImagePixels(s), c.pixels.data(), c.pixels.size());
        uint32_t h = d.CreateHandle(s);
        // Drawing works from the handle's copy, so the surface can go before the draw.
        d.DestroySurface(&s);
        d.SetDisplayScale(2, 2);
        d.DrawHandle(1, 2, h, 1024, kPlain);
        std::vector<uint8_t> pic = d.Composite(7, 7);
        ASSERT_EQ(pic.size(), 7u * 7u * 4u);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
                // The offset is not scaled, so the picture covers x 1 to 4 and y 2 to 5, and the
                // 7x7 target leaves an empty border on all sides. Pixel (4, 3) maps to index ((3 -
                // 2) / 2) * 2 + (4 - 1) / 2 = 1, the second colour.
                bool inside = x >= 1 && x < 5 && y >= 2 && y < 6;
                Rgba want = inside ? c.expect[((y - 2) / 2) * 2 + (x - 1) / 2] : Rgba{0, 0, 0, 0};
                EXPECT_EQ(Str(At(pic, 7, x, y)), Str(want));
            }
        }
        d.ReleaseHandle(h);
    }
}

TEST(RefDisplayComposite, ClipsBlendsAndUsesTheScaleOfEachDraw)
{
    RefDisplay d;
    // Fills a surface with one colour and returns a handle that the caller must release. Counting
    // straight through w * h pixels works because created surfaces have no padding.
    auto solid = [&](int w, int h, uint32_t argb) {
        TImage* s = d.CreateSurface(w, h, kAttrib8888);
        auto* px = reinterpret_cast<uint32_t*>(TImagePixels(s));
        for (int i = 0; i < w * h; ++i)
            px[i] = argb;
        uint32_t handle = d.CreateHandle(s);
        d.DestroySurface(&s);
        return handle;
    };
    uint32_t red = solid(3, 3, 0xFFFF0000);
    uint32_t halfBlue = solid(1, 1, 0x800000FF);
    d.SetDisplayScale(2, 2);
    d.DrawHandle(-4, -4, red, 1024, kPlain); // 6x6, only (0,0)-(1,1) visible
    d.SetDisplayScale(1, 1);
    d.DrawHandle(3, 3, red, 0, kPlain);      // 3x3 at (3,3), cut at the edge
    d.DrawHandle(3, 3, halfBlue, 0, kPlain); // half blue over red
    d.DrawHandle(0, 3, halfBlue, 0, kPlain); // half blue over nothing
    d.DrawHandle(9, 9, red, 0, kPlain);      // wholly outside
    d.DrawHandle(0, 0, 12345, 0, kPlain);    // unknown handle: nothing
    std::vector<uint8_t> pic = d.Composite(5, 5);

    EXPECT_EQ(Str(At(pic, 5, 0, 0)), Str({255, 0, 0, 255}));
    EXPECT_EQ(Str(At(pic, 5, 1, 1)), Str({255, 0, 0, 255}));
    EXPECT_EQ(Str(At(pic, 5, 2, 2)), Str({0, 0, 0, 0}));
    EXPECT_EQ(Str(At(pic, 5, 4, 4)), Str({255, 0, 0, 255}));
    // Alpha 128 of 255 leaves 255 x 127 / 255 = 127 of the red and adds 128 of blue, while the
    // opaque ground keeps alpha at 255.
    EXPECT_EQ(Str(At(pic, 5, 3, 3)), Str({127, 0, 128, 255}));
    // Over an empty pixel the blue stays at 255 and only alpha carries the 128, so the result is
    // not premultiplied.
    EXPECT_EQ(Str(At(pic, 5, 0, 3)), Str({0, 0, 255, 128}));

    auto calls = d.Calls();
    // Two handle creations and the first scale come before this draw, hence index 3. It keeps
    // scale 2 although the scale was changed later, so each draw stores the state of its own
    // moment.
    ASSERT_EQ(calls[3].what, "DrawHandle");
    EXPECT_EQ(calls[3].scaleX, 2.0f);
    EXPECT_EQ(calls[3].flags, 1024);
    EXPECT_EQ(calls[5].scaleX, 1.0f);
    d.ReleaseHandle(red);
    d.ReleaseHandle(halfBlue);
}

TEST(RefDisplayComposite, DrawColourModulatesThePicture)
{
    RefDisplay d;
    TImage* s = d.CreateSurface(1, 1, kAttrib8888);
    *reinterpret_cast<uint32_t*>(TImagePixels(s)) = 0xFFFFFFFF;
    uint32_t h = d.CreateHandle(s);
    d.DestroySurface(&s);
    // Each channel is multiplied by the draw colour over 255. A white pixel therefore gives back
    // the draw colour itself, with 51 as its alpha.
    d.DrawHandle(0, 0, h, 0, PixelColor{255, 0, 255, 51});
    EXPECT_EQ(Str(At(d.Composite(1, 1), 1, 0, 0)), Str({255, 0, 255, 51}));
    d.ReleaseHandle(h);
}

TEST(RefDisplay, RecordsStateCallsAndNativeFormat)
{
    RefDisplay d;
    EXPECT_EQ(d.GetNativeFormat(), 0);
    d.SetNativeFormat(5);
    EXPECT_EQ(d.GetNativeFormat(), 5);
    d.SetDisplayScale(1.5f, 0.5f);
    d.SetDisplayRotation(30);
    d.SetDisplayOrigin(4, 8);
    // Handle 99 was never created. The call is recorded all the same, although compositing would
    // draw nothing for it.
    d.DrawHandle(7, -2, 99, 2048 | 1024, PixelColor{1, 2, 3, 4});
    auto calls = d.Calls();
    // Reading or setting the native format adds no record, so only the three setters and the draw
    // are counted.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].what, "SetDisplayScale");
    EXPECT_EQ(calls[0].f1, 1.5f);
    EXPECT_EQ(calls[0].f2, 0.5f);
    EXPECT_EQ(calls[1].what, "SetDisplayRotation");
    EXPECT_EQ(calls[1].f1, 30.0f);
    EXPECT_EQ(calls[2].what, "SetDisplayOrigin");
    EXPECT_EQ(calls[2].f2, 8.0f);
    const DrawCall& draw = calls[3];
    EXPECT_EQ(draw.what, "DrawHandle");
    EXPECT_EQ(draw.x, 7);
    EXPECT_EQ(draw.y, -2);
    EXPECT_EQ(draw.handle, 99u);
    EXPECT_EQ(draw.flags, 3072);
    EXPECT_EQ(draw.color.r, 1);
    EXPECT_EQ(draw.color.a, 4);
    // The draw record carries the scale, rotation and origin set before it, so a test can check
    // one draw without going back through the setters.
    EXPECT_EQ(draw.scaleY, 0.5f);
    EXPECT_EQ(draw.rotation, 30.0f);
    EXPECT_EQ(draw.originX, 4.0f);
    d.ClearCalls();
    EXPECT_TRUE(d.Calls().empty());
}
