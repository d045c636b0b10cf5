// The SDL Display of resmod view: the library's pixel formats land in the
// right channels, and a scene drawn through SDL's software renderer matches
// the reference Display's compositor pixel for pixel, within the rounding
// each difference is named for.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SdlDisplay.h"
#include "SoftwareTarget.h"
#include "refhost/RefHost.h"

namespace {

using resmod::SdlDisplay;

constexpr int kW = 96, kH = 64;

struct SoftTarget : SoftwareTarget {
    SoftTarget() : SoftwareTarget(kW, kH) {}
};

// A surface of the given format whose every pixel is value (16 or 32 bits).
TImage* Solid(Display& d, int w, int h, int attrib, uint32_t value)
{
    TImage* s = d.CreateSurface(w, h, attrib);
    const int bytes = attrib == kAttrib8888 ? 4 : 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(TImagePixels(s) + y * s->pitch + x * bytes, &value, bytes);
    return s;
}

// A surface with a different value in every pixel: channels ramp with x and
// y, alpha ramps over the whole range (or stays 255).
TImage* Ramp(Display& d, int w, int h, int attrib, bool opaque)
{
    TImage* s = d.CreateSurface(w, h, attrib);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = (x * 7 + y * 13) & 255;
            const unsigned a = opaque ? 255 : ((x + y) * 255) / (w + h - 2);
            uint8_t* p = TImagePixels(s) + y * s->pitch;
            if (attrib == kAttrib8888) {
                const uint32_t v = (a << 24) | (r << 16) | (g << 8) | b;
                std::memcpy(p + x * 4, &v, 4);
            } else {
                const uint16_t v = attrib == kAttrib1555
                                       ? uint16_t(((a >= 128) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
                                       : uint16_t(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
                std::memcpy(p + x * 2, &v, 2);
            }
        }
    return s;
}

TEST(SdlDisplayFormat, EachChannelOfEachFormatLandsInItsSdlChannel)
{
    struct Case {
        int attrib;
        uint32_t value;
        uint8_t rgba[4]; // what SDL expands it to, channel by channel
    };
    // SDL widens 16-bit channels to the full range, truncating (0x1F ->
    // 255, 5-bit 0x10 -> 131, 4-bit 0x8 -> 136); the library's own unpacking
    // shifts only (0x1F -> 248). That is the difference of less than one
    // source step that the comparison below allows.
    const Case cases[] = {
        {kAttrib8888, 0x00FF0000u, {255, 0, 0, 0}},   {kAttrib8888, 0x0000FF00u, {0, 255, 0, 0}},
        {kAttrib8888, 0x000000FFu, {0, 0, 255, 0}},   {kAttrib8888, 0xFF000000u, {0, 0, 0, 255}},
        {kAttrib8888, 0x80402010u, {0x40, 0x20, 0x10, 0x80}},
        {kAttrib1555, 0x7C00u, {255, 0, 0, 0}},       {kAttrib1555, 0x03E0u, {0, 255, 0, 0}},
        {kAttrib1555, 0x001Fu, {0, 0, 255, 0}},       {kAttrib1555, 0x8000u, {0, 0, 0, 255}},
        {kAttrib1555, 0x4000u | 0x0100u | 0x0004u, {131, 65, 32, 0}},
        {kAttrib4444, 0x0F00u, {255, 0, 0, 0}},       {kAttrib4444, 0x00F0u, {0, 255, 0, 0}},
        {kAttrib4444, 0x000Fu, {0, 0, 255, 0}},       {kAttrib4444, 0xF000u, {0, 0, 0, 255}},
        {kAttrib4444, 0x8421u, {0x44, 0x22, 0x11, 0x88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("attrib " + std::to_string(c.attrib) + " value " + std::to_string(c.value));
        SoftTarget t;
        ASSERT_NE(t.renderer, nullptr) << SDL_GetError();
        SdlDisplay d(t.renderer);
        TImage* s = Solid(d, 2, 2, c.attrib, c.value);
        const uint32_t h = d.CreateHandle(s);
        ASSERT_NE(h, 0u);
        d.DestroySurface(&s);
        d.DrawHandle(0, 0, h, 64, PixelColor{255, 255, 255, 255}); // 64: replace, so alpha is kept as it is
        const std::vector<uint8_t> px = t.Rgba();
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(int(px[size_t(ch)]), int(c.rgba[ch])) << "channel " << "rgba"[ch];
        EXPECT_EQ(int(px[size_t(2 * 4)]), 0) << "drawn past the picture's width";
    }
}

TEST(SdlDisplayFormat, BlockSurfacesAndEmptySurfacesGetNoHandle)
{
    SoftTarget t;
    ASSERT_NE(t.renderer, nullptr) << SDL_GetError();
    SdlDisplay d(t.renderer);
    EXPECT_EQ(d.GetNativeFormat(), 0) << "blocks must not count as native: the library is to decode them";
    for (int attrib : {kAttribDXT1, kAttribDXT3, kAttribDXT5}) {
        TImage* s = d.CreateSurface(2, 2, attrib);
        EXPECT_EQ(d.CreateHandle(s), 0u) << "attrib " << attrib;
        d.DestroySurface(&s);
        EXPECT_EQ(s, nullptr);
    }
    TImage* empty = d.CreateSurface(0, 4, kAttrib8888);
    EXPECT_EQ(d.CreateHandle(empty), 0u);
    d.DestroySurface(&empty);
    EXPECT_EQ(d.CreateHandle(nullptr), 0u);
    EXPECT_EQ(d.LiveSurfaces(), 0);
    EXPECT_EQ(d.LiveHandles(), 0);
}

TEST(SdlDisplayFormat, BlendCodesMapToSdlModes)
{
    const struct {
        int flags;
        SDL_BlendMode mode;
    } cases[] = {
        {0, SDL_BLENDMODE_BLEND},          {16, SDL_BLENDMODE_ADD},         {48, SDL_BLENDMODE_MOD},
        {64, SDL_BLENDMODE_NONE},          {16 | 1024, SDL_BLENDMODE_ADD},  {48 | 1024 | 2048, SDL_BLENDMODE_MOD},
        {32, SDL_BLENDMODE_BLEND},         {7, SDL_BLENDMODE_BLEND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resmod::SdlBlendOf(c.flags), c.mode) << "flags " << c.flags;
}

// The picture's pixel (x, y) as r, g, b, a, from the ARGB8888 target.
std::vector<int> PixelAt(const std::vector<uint8_t>& rgba, int x, int y)
{
    const uint8_t* p = &rgba[(size_t(y) * kW + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A 4 x 2 8888 surface, each pixel a colour of its own: red grows with x,
// blue with y.
TImage* Marked(Display& d)
{
    TImage* s = d.CreateSurface(4, 2, kAttrib8888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t v = 0xFF000000u | (uint32_t(x * 60 + 15) << 16) | uint32_t(y * 200 + 30);
            std::memcpy(TImagePixels(s) + y * s->pitch + x * 4, &v, 4);
        }
    return s;
}

TEST(SdlDisplayDraw, RotationTurnsAboutTheOriginAndOnlyThen)
{
    SoftTarget t;
    ASSERT_NE(t.renderer, nullptr) << SDL_GetError();
    SdlDisplay d(t.renderer);
    TImage* s = Marked(d);
    const uint32_t h = d.CreateHandle(s);
    d.DestroySurface(&s);
    constexpr PixelColor kWhite{255, 255, 255, 255};
    // An origin without a rotation changes nothing.
    d.SetDisplayOrigin(50, 50);
    d.DrawHandle(10, 10, h, 0, kWhite);
    // Half a turn about the picture's top-left corner: mirrored both ways,
    // up and to the left of that corner.
    d.SetDisplayRotation(180);
    d.SetDisplayOrigin(30, 30);
    d.DrawHandle(30, 30, h, 2048, kWhite);
    d.SetDisplayRotation(0);
    const std::vector<uint8_t> px = t.Rgba();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::vector<int> want{x * 60 + 15, 0, y * 200 + 30, 255};
            EXPECT_EQ(PixelAt(px, 10 + x, 10 + y), want) << "unturned pixel " << x << "," << y;
            EXPECT_EQ(PixelAt(px, 29 - x, 29 - y), want) << "turned pixel " << x << "," << y;
        }
    d.ReleaseHandle(h);
}

TEST(SdlDisplayDraw, UpdateHandleRedrawsAndMayChangeTheSize)
{
    SoftTarget t;
    ASSERT_NE(t.renderer, nullptr) << SDL_GetError();
    SdlDisplay d(t.renderer);
    TImage* red = Solid(d, 2, 2, kAttrib8888, 0xFFFF0000u);
    TImage* blue = Solid(d, 3, 1, kAttrib4444, 0xF00Fu);
    const uint32_t h = d.CreateHandle(red);
    d.UpdateHandle(h, 0, 0, blue);
    d.UpdateHandle(h + 1, 0, 0, red); // an unknown handle is left alone
    d.DestroySurface(&red);
    d.DestroySurface(&blue);
    d.DrawHandle(0, 0, h, 0, PixelColor{255, 255, 255, 255});
    d.DrawHandle(10, 0, h + 1, 0, PixelColor{255, 255, 255, 255});
    const std::vector<uint8_t> px = t.Rgba();
    EXPECT_EQ(PixelAt(px, 2, 0), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(px, 0, 1), (std::vector<int>{0, 0, 0, 0})) << "the new picture is one row high";
    EXPECT_EQ(PixelAt(px, 10, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(d.LiveHandles(), 1);
    d.ReleaseHandle(h);
    d.ReleaseHandle(h); // twice does nothing
    EXPECT_EQ(d.LiveHandles(), 0);
}

// One draw of the comparison scene.
struct Draw {
    int attrib;
    bool opaque;
    int x, y;
    float scale;
    PixelColor colour;
};

// Draws the scene on both displays: an opaque background first, then every
// draw, each surface made once per display from the same bytes. Returns the
// handles, which the caller releases once the picture is read.
template <class D>
std::vector<uint32_t> DrawScene(D& d, const std::vector<Draw>& draws)
{
    TImage* back = Ramp(d, kW, kH, kAttrib8888, true);
    std::vector<uint32_t> handles{d.CreateHandle(back)};
    d.DestroySurface(&back);
    d.DrawHandle(0, 0, handles[0], 0, PixelColor{255, 255, 255, 255});
    for (const Draw& w : draws) {
        TImage* s = Ramp(d, 24, 16, w.attrib, w.opaque);
        handles.push_back(d.CreateHandle(s));
        d.DestroySurface(&s);
        d.SetDisplayScale(w.scale, w.scale);
        d.DrawHandle(w.x, w.y, handles.back(), w.scale != 1.0f ? 1024 : 0, w.colour);
        d.SetDisplayScale(1, 1);
    }
    return handles;
}

template <class D>
void ReleaseAll(D& d, const std::vector<uint32_t>& handles)
{
    for (uint32_t h : handles)
        d.ReleaseHandle(h);
}

TEST(SdlDisplayScene, MatchesTheReferenceCompositor)
{
    constexpr PixelColor kWhite{255, 255, 255, 255};
    struct Case {
        const char* what;
        std::vector<Draw> draws;
        int maxStep; // largest difference allowed in any channel
        const char* why;
    };
    constexpr PixelColor kTint{255, 128, 64, 255}, kFade{255, 128, 64, 160};
    constexpr bool kOpaque = true, kAlpha = false;
    constexpr const char* kBlend =
        "SDL's blitters blend as d + ((s - d) a >> 8), the compositor rounds (s a + d (255 - a)) / 255";
    const Case cases[] = {
        {"opaque 8888", {{kAttrib8888, kOpaque, 4, 4, 1, kWhite}}, 0, "nothing to round"},
        {"opaque 8888 scaled by 2 and 3", {{kAttrib8888, kOpaque, 0, 0, 2, kWhite}, {kAttrib8888, kOpaque, 40, 10, 3, kWhite}},
         0, "nearest-neighbour scaling must pick the same source pixels"},
        {"opaque 8888 tinted", {{kAttrib8888, kOpaque, 10, 6, 1, kTint}}, 1,
         "colour modulation: SDL truncates s m / 255, the compositor rounds"},
        {"translucent 8888", {{kAttrib8888, kAlpha, 4, 4, 1, kWhite}}, 4, kBlend},
        {"translucent 8888 scaled, tinted, faded", {{kAttrib8888, kAlpha, 10, 6, 2, kFade}}, 4, kBlend},
        {"opaque 1555 scaled by 2", {{kAttrib1555, kOpaque, 8, 8, 2, kWhite}}, 7,
         "5-bit channels: SDL widens v to v 255 / 31, the compositor to v << 3 (under one 5-bit step)"},
        {"opaque 4444", {{kAttrib4444, kOpaque, 8, 8, 1, kWhite}}, 30,
         "4-bit channels: SDL widens v to v x 17, the compositor to v << 4 (under one 4-bit step); alpha 15 "
         "too, so the compositor lets 15/255 of the background through where SDL draws opaque (up to 15 more)"},
        {"translucent 4444 over 8888 and 1555",
         {{kAttrib8888, kAlpha, 0, 0, 1, kWhite}, {kAttrib1555, kAlpha, 20, 20, 1, kWhite},
          {kAttrib4444, kAlpha, 12, 8, 1, kWhite}},
         30, "one 4-bit step in colour (15) and in alpha (15 -> 255 against 240: up to 15 more)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refhost::RefDisplay ref;
        const std::vector<uint32_t> refHandles = DrawScene(ref, c.draws);
        const std::vector<uint8_t> want = ref.Composite(kW, kH);
        ReleaseAll(ref, refHandles);

        SoftTarget t;
        ASSERT_NE(t.renderer, nullptr) << SDL_GetError();
        SdlDisplay d(t.renderer);
        ReleaseAll(d, DrawScene(d, c.draws));
        const std::vector<uint8_t> got = t.Rgba();
        ASSERT_EQ(got.size(), want.size());
        int worst = 0, worstAt = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::abs(int(got[i]) - int(want[i])) > worst) {
                worst = std::abs(int(got[i]) - int(want[i]));
                worstAt = int(i);
            }
        EXPECT_LE(worst, c.maxStep) << c.why << "; worst at pixel (" << (worstAt / 4) % kW << ", "
                                    << (worstAt / 4) / kW << ") channel " << worstAt % 4 << ": SDL "
                                    << int(got[size_t(worstAt)]) << ", reference " << int(want[size_t(worstAt)]);
        std::printf("%-24s worst difference %d\n", c.what, worst);
        EXPECT_EQ(d.LiveHandles(), 0);
        EXPECT_EQ(d.LiveSurfaces(), 0);
    }
}

} // namespace
