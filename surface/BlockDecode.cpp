// Block decoding: one pass over the blocks, the palettes of a block packed
// once in the target format, then one table look-up (and for DXT3/DXT5 one
// OR with the pixel's alpha) per pixel.
#include "surface/BlockDecode.h"

#include <cstring>

#include "surface/SurfaceFormat.h"

namespace surface {
namespace {

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "blocks and pixels are read as little-endian words");
#endif

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Colour channels of one palette entry in three 21-bit lanes of a 64-bit
// word: b in bits 0-20, g in 21-41, r in 42-62. Sums of three channels and
// their quotient products stay inside a lane, so one add, multiply or shift
// serves all three channels.
constexpr int kLaneG = 21;
constexpr int kLaneR = 42;

// The 5- and 6-bit channels expanded to 8 bits by repeating their top bits,
// already in their lanes.
struct ExpandTables {
    uint64_t r[32], g[64], b[32];
    constexpr ExpandTables() : r(), g(), b()
    {
        for (uint64_t v = 0; v < 32; ++v) {
            b[v] = (v << 3) | (v >> 2);
            r[v] = b[v] << kLaneR;
        }
        for (uint64_t v = 0; v < 64; ++v)
            g[v] = ((v << 2) | (v >> 4)) << kLaneG;
    }
};
constexpr ExpandTables kExpand{};

inline uint64_t ColourLanes(uint32_t c) { return kExpand.b[c & 31] | kExpand.g[(c >> 5) & 63] | kExpand.r[c >> 11]; }

// The three targets: pixel type, the packing of an alpha, and the packing of
// a colour in lanes (the same bits as Pack*Rgb of its three channels).
struct To8888 {
    using Pixel = uint32_t;
    static constexpr Pixel Alpha(uint32_t a) { return Pack8888Alpha(a); }
    static constexpr Pixel Rgb(uint64_t l)
    {
        return static_cast<Pixel>((l & 0xFF) | ((l >> (kLaneG - 8)) & 0xFF00) | ((l >> (kLaneR - 16)) & 0xFF0000));
    }
};
struct To4444 {
    using Pixel = uint16_t;
    static constexpr Pixel Alpha(uint32_t a) { return static_cast<Pixel>(Pack4444Alpha(a)); }
    static constexpr Pixel Rgb(uint64_t l)
    {
        return static_cast<Pixel>(((l >> 4) & 0xF) | ((l >> kLaneG) & 0xF0) | ((l >> (kLaneR - 4)) & 0xF00));
    }
};
struct To1555 {
    using Pixel = uint16_t;
    static constexpr Pixel Alpha(uint32_t a) { return static_cast<Pixel>(Pack1555Alpha(a)); }
    static constexpr Pixel Rgb(uint64_t l)
    {
        return static_cast<Pixel>(((l >> 3) & 0x1F) | ((l >> (kLaneG - 2)) & 0x3E0) | ((l >> (kLaneR - 7)) & 0x7C00));
    }
};

// The 4-bit alphas of DXT3 (n x 17), packed.
template <class T>
struct Alpha4Table {
    typename T::Pixel v[16];
    constexpr Alpha4Table() : v()
    {
        for (uint32_t n = 0; n < 16; ++n)
            v[n] = T::Alpha(n * 17);
    }
};
template <class T>
constexpr Alpha4Table<T> kAlpha4{};

// The four colours of a colour half (the 64-bit word of the half), packed.
// With withAlpha the opaque colours carry alpha 255 (DXT1); without it the
// palette holds colour only and the alpha half supplies alpha. Both modes are
// computed and one is selected by mask: on real data the c0 > c1 test is
// no better than a coin for the branch predictor.
template <class T, bool withAlpha>
inline void ColourPalette(uint64_t half, typename T::Pixel pal[4])
{
    using Pixel = typename T::Pixel;
    const uint32_t c0 = static_cast<uint32_t>(half & 0xFFFF);
    const uint32_t c1 = static_cast<uint32_t>((half >> 16) & 0xFFFF);
    const uint64_t l0 = ColourLanes(c0);
    const uint64_t l1 = ColourLanes(c1);
    const uint64_t four = 0 - static_cast<uint64_t>(c0 > c1);
    const uint64_t l2 = (Div3Lanes(2 * l0 + l1) & four) | (((l0 + l1) >> 1) & kLaneMask8 & ~four);
    const uint64_t l3 = Div3Lanes(l0 + 2 * l1) & four; // else transparent black
    const Pixel opaque = withAlpha ? T::Alpha(255) : Pixel(0);
    pal[0] = static_cast<Pixel>(T::Rgb(l0) | opaque);
    pal[1] = static_cast<Pixel>(T::Rgb(l1) | opaque);
    pal[2] = static_cast<Pixel>(T::Rgb(l2) | opaque);
    pal[3] = static_cast<Pixel>(T::Rgb(l3) | (opaque & static_cast<Pixel>(four)));
}

// The eight alphas of a DXT5 alpha half, packed; both modes computed and one
// selected by mask, as for the colours.
template <class T>
inline void AlphaPalette(uint32_t a0, uint32_t a1, typename T::Pixel pal[8])
{
    const uint32_t seven = 0 - static_cast<uint32_t>(a0 > a1);
    const uint32_t five = ~seven;
    pal[0] = T::Alpha(a0);
    pal[1] = T::Alpha(a1);
    pal[2] = T::Alpha((Div7(6 * a0 + a1) & seven) | (Div5(4 * a0 + a1) & five));
    pal[3] = T::Alpha((Div7(5 * a0 + 2 * a1) & seven) | (Div5(3 * a0 + 2 * a1) & five));
    pal[4] = T::Alpha((Div7(4 * a0 + 3 * a1) & seven) | (Div5(2 * a0 + 3 * a1) & five));
    pal[5] = T::Alpha((Div7(3 * a0 + 4 * a1) & seven) | (Div5(a0 + 4 * a1) & five));
    pal[6] = T::Alpha(Div7(2 * a0 + 5 * a1) & seven);           // else 0
    pal[7] = T::Alpha((Div7(a0 + 6 * a1) & seven) | (255 & five)); // else 255
}

template <class T>
inline void StoreRow(uint8_t* row, typename T::Pixel p0, typename T::Pixel p1, typename T::Pixel p2,
                     typename T::Pixel p3)
{
    const typename T::Pixel px[4] = {p0, p1, p2, p3};
    std::memcpy(row, px, sizeof px);
}

template <class T>
inline void Dxt1Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    typename T::Pixel pal[4];
    const uint64_t colour = Load64(block);
    ColourPalette<T, true>(colour, pal);
    uint32_t idx = static_cast<uint32_t>(colour >> 32);
    for (int y = 0; y < 4; ++y, idx >>= 8, dst += dstPitch)
        StoreRow<T>(dst, pal[idx & 3], pal[(idx >> 2) & 3], pal[(idx >> 4) & 3], pal[(idx >> 6) & 3]);
}

template <class T>
inline void Dxt3Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    typename T::Pixel pal[4];
    const uint64_t colour = Load64(block + 8);
    ColourPalette<T, false>(colour, pal);
    const auto& alpha = kAlpha4<T>.v;
    uint64_t a = Load64(block);
    uint32_t idx = static_cast<uint32_t>(colour >> 32);
    for (int y = 0; y < 4; ++y, idx >>= 8, a >>= 16, dst += dstPitch)
        StoreRow<T>(dst, pal[idx & 3] | alpha[a & 15], pal[(idx >> 2) & 3] | alpha[(a >> 4) & 15],
                    pal[(idx >> 4) & 3] | alpha[(a >> 8) & 15], pal[(idx >> 6) & 3] | alpha[(a >> 12) & 15]);
}

template <class T>
inline void Dxt5Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    typename T::Pixel pal[4];
    typename T::Pixel alpha[8];
    const uint64_t colour = Load64(block + 8);
    ColourPalette<T, false>(colour, pal);
    const uint64_t ahalf = Load64(block);
    AlphaPalette<T>(static_cast<uint32_t>(ahalf & 0xFF), static_cast<uint32_t>((ahalf >> 8) & 0xFF), alpha);
    uint64_t a = ahalf >> 16;
    uint32_t idx = static_cast<uint32_t>(colour >> 32);
    for (int y = 0; y < 4; ++y, idx >>= 8, a >>= 12, dst += dstPitch)
        StoreRow<T>(dst, pal[idx & 3] | alpha[a & 7], pal[(idx >> 2) & 3] | alpha[(a >> 3) & 7],
                    pal[(idx >> 4) & 3] | alpha[(a >> 6) & 7], pal[(idx >> 6) & 3] | alpha[(a >> 9) & 7]);
}

template <class T, int kAttrib, void (*kBlock)(uint8_t*, ptrdiff_t, const uint8_t*)>
void DecodeSurface(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW, int blocksH)
{
    constexpr ptrdiff_t kBlockBytes = kAttribFormats[kAttrib].unitBytes;
    constexpr ptrdiff_t kTileBytes = 4 * static_cast<ptrdiff_t>(sizeof(typename T::Pixel));
    for (int j = 0; j < blocksH; ++j, src += srcPitch, dst += 4 * dstPitch) {
        const uint8_t* block = src;
        uint8_t* tile = dst;
        for (int i = 0; i < blocksW; ++i, block += kBlockBytes, tile += kTileBytes)
            kBlock(tile, dstPitch, block);
    }
}

// Rows: DXT1, DXT3, DXT5; columns: 1555, 4444, 8888.
constexpr BlockDecoder kDecoders[3][3] = {
    {&DecodeSurface<To1555, kAttribDXT1, &Dxt1Block<To1555>>, &DecodeSurface<To4444, kAttribDXT1, &Dxt1Block<To4444>>,
     &DecodeSurface<To8888, kAttribDXT1, &Dxt1Block<To8888>>},
    {&DecodeSurface<To1555, kAttribDXT3, &Dxt3Block<To1555>>, &DecodeSurface<To4444, kAttribDXT3, &Dxt3Block<To4444>>,
     &DecodeSurface<To8888, kAttribDXT3, &Dxt3Block<To8888>>},
    {&DecodeSurface<To1555, kAttribDXT5, &Dxt5Block<To1555>>, &DecodeSurface<To4444, kAttribDXT5, &Dxt5Block<To4444>>,
     &DecodeSurface<To8888, kAttribDXT5, &Dxt5Block<To8888>>},
};
static_assert(kAttribDXT1 + 1 == kAttribDXT3 && kAttribDXT3 + 1 == kAttribDXT5, "block rows follow the attributes");
static_assert(kAttrib1555 == 0 && kAttrib4444 == 1 && kAttrib8888 == 2, "columns follow the attributes");

} // namespace

BlockDecoder FindBlockDecoder(int blockAttrib, int directAttrib)
{
    if (!IsBlockAttrib(blockAttrib) || !IsDirectAttrib(directAttrib))
        return nullptr;
    return kDecoders[blockAttrib - kAttribDXT1][directAttrib];
}

} // namespace surface
