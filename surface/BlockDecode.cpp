// Block decoding: one pass over the blocks, the palettes of a block packed
// once in the target format, then one table look-up (and for DXT3/DXT5 one
// OR with the pixel's alpha) per pixel. Where the processor has SSSE3 the
// 16-bit targets build the palettes of eight blocks at once and pick the
// pixels by byte shuffles.
#include "surface/BlockDecode.h"

#include <cstring>
#include <type_traits>

#include "surface/SurfaceFormat.h"

// Byte shuffles from SSSE3, compiled for it function by function and chosen
// at run time: the rest of the library assumes no more than the compiler's
// baseline, and older x86 processors lack it.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_BLOCK_SSSE3 1
#include <tmmintrin.h>
#else
#define RM2_BLOCK_SSSE3 0
#endif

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

// The high byte of a 16-bit target's packed alpha, the form in which the
// SSSE3 decoders pick alphas: one byte per pixel, widened into the pixel.
template <class T>
struct AlphaHighByte {
    using Pixel = uint8_t;
    static constexpr Pixel Alpha(uint32_t a) { return static_cast<Pixel>(T::Alpha(a) >> 8); }
};

#if RM2_BLOCK_SSSE3
// The 16-bit targets with SSSE3: the palettes of eight blocks are built side
// by side in 16-bit lanes; then the four packed colours of two neighbouring
// blocks lie in the two halves of a register, and one byte shuffle per tile
// row picks each pixel's colour by its index, with controls taken from
// kPickPixel by the row's index bytes. Alphas go the same way: one alpha high
// byte per pixel, picked or masked out of the alpha half, widened into the
// pixels.

// For an index byte (four 2-bit indexes, pixel 0 lowest), the shuffle control
// that copies 16-bit palette entry v to each pixel: bytes 2v and 2v + 1 of
// the low palette (v), or of the palette in the high eight bytes (high).
struct PickPixelTable {
    uint64_t v[256], high[256];
    constexpr PickPixelTable() : v(), high()
    {
        for (uint64_t b = 0; b < 256; ++b) {
            for (int x = 0; x < 4; ++x) {
                const uint64_t e = (b >> (2 * x)) & 3;
                v[b] |= ((2 * e) | ((2 * e + 1) << 8)) << (16 * x);
            }
            high[b] = v[b] + 0x0808080808080808ull;
        }
    }
};
constexpr PickPixelTable kPickPixel{};

#define RM2_SSSE3 __attribute__((target("ssse3")))

RM2_SSSE3 inline __m128i LoadLow(uint64_t v) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v)); }

// Two tile rows of a block's colours from their two index bytes, the low
// byte's row in the low half.
RM2_SSSE3 inline __m128i PickRows(__m128i palette, uint32_t idx)
{
    const __m128i control =
        _mm_unpacklo_epi64(LoadLow(kPickPixel.v[idx & 0xFF]), LoadLow(kPickPixel.v[(idx >> 8) & 0xFF]));
    return _mm_shuffle_epi8(palette, control);
}

// Sixteen alpha high bytes (AlphaHighByte) into the pixels of two registers.
RM2_SSSE3 inline void AddAlpha(__m128i highBytes, __m128i& rows01, __m128i& rows23)
{
    const __m128i zero = _mm_setzero_si128();
    rows01 = _mm_or_si128(rows01, _mm_unpacklo_epi8(zero, highBytes));
    rows23 = _mm_or_si128(rows23, _mm_unpackhi_epi8(zero, highBytes));
}

// The alpha high bytes of the DXT3 alpha halves in the low and high eight
// bytes of `halves`, each block's in pixel order. A 4-bit alpha n stands for
// n x 17, whose packed alpha is n << 12 in 4444 and bit 3 of n at bit 15 in
// 1555: the nibble moved to the top of its byte and masked.
template <class T>
RM2_SSSE3 inline void Dxt3AlphaBytes(__m128i halves, __m128i& block0, __m128i& block1)
{
    const __m128i top = _mm_set1_epi8(static_cast<char>(AlphaHighByte<T>::Alpha(255)));
    const __m128i even = _mm_and_si128(_mm_slli_epi16(halves, 4), top), odd = _mm_and_si128(halves, top);
    block0 = _mm_unpacklo_epi8(even, odd);
    block1 = _mm_unpackhi_epi8(even, odd);
}

RM2_SSSE3 inline void StoreRows(uint8_t* dst, ptrdiff_t dstPitch, __m128i rows01, __m128i rows23)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), rows01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstPitch), _mm_srli_si128(rows01, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * dstPitch), rows23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * dstPitch), _mm_srli_si128(rows23, 8));
}

// The sixteen 3-bit alpha indexes of a DXT5 block (its 16 bytes), one per
// byte: each 16-bit lane takes the two bytes that hold its index, and a
// multiply by a power of two per lane, the shift that this index needs,
// brings it to the lane's high byte. Pixels 8-15 lie three bytes on with the
// same offsets as pixels 0-7.
RM2_SSSE3 inline __m128i AlphaIndexes(__m128i raw)
{
    const __m128i bytes0 = _mm_setr_epi8(2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5);
    const __m128i bytes8 = _mm_add_epi8(bytes0, _mm_set1_epi8(3));
    const __m128i scale = _mm_setr_epi16(1 << 8, 1 << 5, 1 << 2, 1 << 7, 1 << 4, 1 << 1, 1 << 6, 1 << 3);
    const __m128i i0 = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(raw, bytes0), scale), 8);
    const __m128i i8 = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(raw, bytes8), scale), 8);
    return _mm_and_si128(_mm_packus_epi16(i0, i8), _mm_set1_epi8(7));
}

// Sixteen pixels of one block from its four packed colours and (DXT3, DXT5)
// its alphas, each in the low eight bytes of a register: DXT5 gives its
// eight alpha high bytes, DXT3 the alpha half itself.
template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block, __m128i palette,
                                 __m128i alphas)
{
    const uint32_t idx = static_cast<uint32_t>(Load64(kAttrib == kAttribDXT1 ? block : block + 8) >> 32);
    __m128i rows01 = PickRows(palette, idx);
    __m128i rows23 = PickRows(palette, idx >> 16);
    if constexpr (kAttrib == kAttribDXT3) {
        __m128i bytes, unused;
        Dxt3AlphaBytes<T>(alphas, bytes, unused);
        AddAlpha(bytes, rows01, rows23);
    } else if constexpr (kAttrib == kAttribDXT5) {
        AddAlpha(_mm_shuffle_epi8(alphas, AlphaIndexes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)))),
                 rows01, rows23);
    }
    StoreRows(dst, dstPitch, rows01, rows23);
}

// One block with its palettes built by the portable code: the blocks left
// over at the end of a row.
template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3LoneBlock(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    constexpr bool kDxt1 = kAttrib == kAttribDXT1;
    typename T::Pixel pal[4];
    ColourPalette<T, kDxt1>(Load64(kDxt1 ? block : block + 8), pal);
    uint64_t packed;
    std::memcpy(&packed, pal, sizeof packed);
    uint64_t alphas = Load64(block);
    if constexpr (kAttrib == kAttribDXT5) {
        uint8_t alpha[8];
        AlphaPalette<AlphaHighByte<T>>(static_cast<uint32_t>(alphas & 0xFF), static_cast<uint32_t>((alphas >> 8) & 0xFF),
                                       alpha);
        std::memcpy(&alphas, alpha, sizeof alphas);
    }
    Ssse3Block<T, kAttrib>(dst, dstPitch, block, LoadLow(packed), LoadLow(alphas));
}

// Eight blocks side by side, one per 16-bit lane, for the palettes.
struct Lanes8 {
    __m128i c0, c1; // colour words
    __m128i a0, a1; // DXT5 alpha ends
};

// Low and high 16-bit halves of eight 32-bit words as eight lanes; packs of
// sign-extended halves keep every bit.
RM2_SSSE3 inline __m128i LowHalves(__m128i w03, __m128i w47)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(w03, 16), 16), _mm_srai_epi32(_mm_slli_epi32(w47, 16), 16));
}
RM2_SSSE3 inline __m128i HighHalves(__m128i w03, __m128i w47)
{
    return _mm_packs_epi32(_mm_srai_epi32(w03, 16), _mm_srai_epi32(w47, 16));
}

// Dword 0 and dword 2 of four 16-byte blocks, in block order.
RM2_SSSE3 inline void Dwords02(const __m128i* b, __m128i& d0, __m128i& d2)
{
    const __m128i lo01 = _mm_unpacklo_epi32(b[0], b[1]), lo23 = _mm_unpacklo_epi32(b[2], b[3]);
    const __m128i hi01 = _mm_unpackhi_epi32(b[0], b[1]), hi23 = _mm_unpackhi_epi32(b[2], b[3]);
    d0 = _mm_unpacklo_epi64(lo01, lo23);
    d2 = _mm_unpacklo_epi64(hi01, hi23);
}

// The palette inputs of eight blocks: DXT1 from the four 16-byte loads that
// hold them, two blocks each; DXT3 and DXT5 from raw, one block each, the
// alpha ends in dword 0 and the colour words in dword 2.
template <int kAttrib>
RM2_SSSE3 inline Lanes8 LoadLanes8(const uint8_t* block, const __m128i raw[8])
{
    __m128i c03, c47;
    Lanes8 l;
    if constexpr (kAttrib == kAttribDXT1) {
        __m128i w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)),
                                     _MM_SHUFFLE(3, 1, 2, 0));
        c03 = _mm_unpacklo_epi64(w[0], w[1]);
        c47 = _mm_unpacklo_epi64(w[2], w[3]);
    } else {
        __m128i a03, a47;
        Dwords02(raw, a03, c03);
        Dwords02(raw + 4, a47, c47);
        if constexpr (kAttrib == kAttribDXT5) {
            const __m128i ab = LowHalves(a03, a47);
            l.a0 = _mm_and_si128(ab, _mm_set1_epi16(0xFF));
            l.a1 = _mm_srli_epi16(ab, 8);
        }
    }
    l.c0 = LowHalves(c03, c47);
    l.c1 = HighHalves(c03, c47);
    return l;
}

// x / 3 in 16-bit lanes with the multiplier of Div3Lanes: the high product
// half is the product shifted by 16.
RM2_SSSE3 inline __m128i Div3x8(__m128i x) { return _mm_mulhi_epu16(x, _mm_set1_epi16(683 << 5)); }

RM2_SSSE3 inline __m128i Select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

struct Rgb8 {
    __m128i r, g, b;
};

RM2_SSSE3 inline Rgb8 Expand565(__m128i c)
{
    const __m128i r5 = _mm_srli_epi16(c, 11);
    const __m128i g6 = _mm_and_si128(_mm_srli_epi16(c, 5), _mm_set1_epi16(63));
    const __m128i b5 = _mm_and_si128(c, _mm_set1_epi16(31));
    return {_mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2)),
            _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4)),
            _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2))};
}

template <class T>
RM2_SSSE3 inline __m128i PackRgb8(const Rgb8& c)
{
    if constexpr (std::is_same_v<T, To4444>) {
        const __m128i top4 = _mm_set1_epi16(0xF0);
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(c.r, top4), 4), _mm_and_si128(c.g, top4)),
                            _mm_srli_epi16(c.b, 4));
    } else {
        const __m128i top5 = _mm_set1_epi16(0xF8);
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(c.r, top5), 7),
                                         _mm_slli_epi16(_mm_and_si128(c.g, top5), 2)),
                            _mm_srli_epi16(c.b, 3));
    }
}

// Colours 2 and 3 of one channel, both modes computed and one selected by
// the mask of c0 > c1, as ColourPalette does.
RM2_SSSE3 inline void MixChannel(__m128i x0, __m128i x1, __m128i four, __m128i& x2, __m128i& x3)
{
    const __m128i sum = _mm_add_epi16(x0, x1);
    x2 = Select(four, Div3x8(_mm_add_epi16(sum, x0)), _mm_srli_epi16(sum, 1));
    x3 = _mm_and_si128(four, Div3x8(_mm_add_epi16(sum, x1)));
}

// Interleaves four 16-bit entries of eight blocks into each block's 64-bit
// palette: out[k] holds blocks 2k and 2k + 1.
RM2_SSSE3 inline void Transpose4x8(__m128i e0, __m128i e1, __m128i e2, __m128i e3, __m128i out[4])
{
    const __m128i l01 = _mm_unpacklo_epi16(e0, e1), h01 = _mm_unpackhi_epi16(e0, e1);
    const __m128i l23 = _mm_unpacklo_epi16(e2, e3), h23 = _mm_unpackhi_epi16(e2, e3);
    out[0] = _mm_unpacklo_epi32(l01, l23);
    out[1] = _mm_unpackhi_epi32(l01, l23);
    out[2] = _mm_unpacklo_epi32(h01, h23);
    out[3] = _mm_unpackhi_epi32(h01, h23);
}

template <class T, bool withAlpha>
RM2_SSSE3 inline void ColourPalettes8(const Lanes8& l, __m128i out[4])
{
    const Rgb8 c0 = Expand565(l.c0), c1 = Expand565(l.c1);
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i four = _mm_cmpgt_epi16(_mm_xor_si128(l.c0, bias), _mm_xor_si128(l.c1, bias));
    Rgb8 c2, c3;
    MixChannel(c0.r, c1.r, four, c2.r, c3.r);
    MixChannel(c0.g, c1.g, four, c2.g, c3.g);
    MixChannel(c0.b, c1.b, four, c2.b, c3.b);
    const __m128i opaque = _mm_set1_epi16(static_cast<short>(withAlpha ? T::Alpha(255) : 0));
    Transpose4x8(_mm_or_si128(PackRgb8<T>(c0), opaque), _mm_or_si128(PackRgb8<T>(c1), opaque),
                 _mm_or_si128(PackRgb8<T>(c2), opaque), _mm_or_si128(PackRgb8<T>(c3), _mm_and_si128(opaque, four)),
                 out);
}

// The eight DXT5 alphas of eight blocks as AlphaHighByte, both modes at
// once, as AlphaPalette gives them; out[k] holds blocks 2k and 2k + 1, eight
// bytes each. Value k of either mode is (n a0 + (k - 1)(a1 - a0)) / n with
// n = 7 or 5 by lane (modulo 2^16, exact where the mode uses it), so one
// running sum and one multiply by the lane's Div7 or Div5 multiplier serve
// both; values 6 and 7 of the five-value mode are then set to 0 and 255.
template <class T>
RM2_SSSE3 inline void AlphaPalettes8(const Lanes8& l, __m128i out[4])
{
    const __m128i seven = _mm_cmpgt_epi16(l.a0, l.a1);
    const __m128i step = _mm_sub_epi16(l.a1, l.a0);
    const __m128i a0x5 = _mm_add_epi16(_mm_slli_epi16(l.a0, 2), l.a0);
    const __m128i a0x7 = _mm_sub_epi16(_mm_slli_epi16(l.a0, 3), l.a0);
    const __m128i divide = Select(seven, _mm_set1_epi16(static_cast<short>(kDiv7Mul)),
                                  _mm_set1_epi16(static_cast<short>(kDiv5Mul)));
    __m128i sum = Select(seven, a0x7, a0x5);
    __m128i v[8];
    v[0] = l.a0;
    v[1] = l.a1;
    for (int k = 2; k < 8; ++k) {
        sum = _mm_add_epi16(sum, step);
        v[k] = _mm_mulhi_epu16(sum, divide);
    }
    v[6] = _mm_and_si128(seven, v[6]);
    v[7] = Select(seven, v[7], _mm_set1_epi16(255));
    __m128i pairs[4]; // entries 2k and 2k + 1 as the two bytes of a lane
    const __m128i top = _mm_set1_epi16(AlphaHighByte<T>::Alpha(255));
    for (int k = 0; k < 4; ++k)
        pairs[k] = _mm_or_si128(_mm_and_si128(v[2 * k], top), _mm_slli_epi16(_mm_and_si128(v[2 * k + 1], top), 8));
    Transpose4x8(pairs[0], pairs[1], pairs[2], pairs[3], out);
}

// Two blocks side by side, their palettes in the two halves of `palettes`
// (and of `alphas` for DXT5): each tile row of both is one 16-byte row.
template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3TwoBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block, __m128i palettes,
                                     __m128i alphas, __m128i raw0, __m128i raw1)
{
    constexpr int kColour = kAttrib == kAttribDXT1 ? 0 : 8;
    constexpr int kStride = kAttribFormats[kAttrib].unitBytes;
    const uint32_t idx0 = static_cast<uint32_t>(Load64(block + kColour) >> 32);
    const uint32_t idx1 = static_cast<uint32_t>(Load64(block + kStride + kColour) >> 32);
    __m128i rows[4];
    for (int y = 0; y < 4; ++y)
        rows[y] = _mm_shuffle_epi8(palettes, _mm_unpacklo_epi64(LoadLow(kPickPixel.v[(idx0 >> (8 * y)) & 0xFF]),
                                                                LoadLow(kPickPixel.high[(idx1 >> (8 * y)) & 0xFF])));
    if constexpr (kAttrib != kAttribDXT1) {
        // The alpha high bytes of both blocks in pixel order, then by rows.
        __m128i n0, n1;
        if constexpr (kAttrib == kAttribDXT3) {
            Dxt3AlphaBytes<T>(_mm_unpacklo_epi64(raw0, raw1), n0, n1);
        } else {
            n0 = _mm_shuffle_epi8(alphas, AlphaIndexes(raw0));
            n1 = _mm_shuffle_epi8(alphas, _mm_add_epi8(AlphaIndexes(raw1), _mm_set1_epi8(8)));
        }
        AddAlpha(_mm_unpacklo_epi32(n0, n1), rows[0], rows[1]);
        AddAlpha(_mm_unpackhi_epi32(n0, n1), rows[2], rows[3]);
    }
    for (int y = 0; y < 4; ++y)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + y * dstPitch), rows[y]);
}

template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3EightBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block)
{
    constexpr int kStride = kAttribFormats[kAttrib].unitBytes;
    __m128i raw[8] = {};
    if constexpr (kAttrib != kAttribDXT1)
        for (int k = 0; k < 8; ++k)
            raw[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const Lanes8 l = LoadLanes8<kAttrib>(block, raw);
    __m128i pal[4], alpha[4] = {};
    ColourPalettes8<T, kAttrib == kAttribDXT1>(l, pal);
    if constexpr (kAttrib == kAttribDXT5)
        AlphaPalettes8<T>(l, alpha);
    for (int k = 0; k < 4; ++k, tile += 8 * sizeof(typename T::Pixel), block += 2 * kStride)
        Ssse3TwoBlocks<T, kAttrib>(tile, dstPitch, block, pal[k], alpha[k], raw[2 * k], raw[2 * k + 1]);
}
#endif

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

#if RM2_BLOCK_SSSE3
// The walk of DecodeSurface, compiled for SSSE3 so that the block decoder is
// inlined into it.
template <class T, int kAttrib>
RM2_SSSE3 void DecodeSurfaceSsse3(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW,
                                  int blocksH)
{
    constexpr ptrdiff_t kBlockBytes = kAttribFormats[kAttrib].unitBytes;
    for (int j = 0; j < blocksH; ++j, src += srcPitch, dst += 4 * dstPitch) {
        const uint8_t* block = src;
        uint8_t* tile = dst;
        int i = 0;
        for (; i + 8 <= blocksW; i += 8, block += 8 * kBlockBytes, tile += 32 * sizeof(typename T::Pixel))
            Ssse3EightBlocks<T, kAttrib>(tile, dstPitch, block);
        for (; i < blocksW; ++i, block += kBlockBytes, tile += 4 * sizeof(typename T::Pixel))
            Ssse3LoneBlock<T, kAttrib>(tile, dstPitch, block);
    }
}
#endif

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

#if RM2_BLOCK_SSSE3
// The same table where SSSE3 serves; 8888 keeps the portable decoders.
constexpr BlockDecoder kSsse3Decoders[3][3] = {
    {&DecodeSurfaceSsse3<To1555, kAttribDXT1>, &DecodeSurfaceSsse3<To4444, kAttribDXT1>, kDecoders[0][kAttrib8888]},
    {&DecodeSurfaceSsse3<To1555, kAttribDXT3>, &DecodeSurfaceSsse3<To4444, kAttribDXT3>, kDecoders[1][kAttrib8888]},
    {&DecodeSurfaceSsse3<To1555, kAttribDXT5>, &DecodeSurfaceSsse3<To4444, kAttribDXT5>, kDecoders[2][kAttrib8888]},
};
#endif

} // namespace

bool HasSsse3BlockDecoders()
{
#if RM2_BLOCK_SSSE3
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

BlockDecoder FindBlockDecoder(int blockAttrib, int directAttrib, BlockCode code)
{
    if (!IsBlockAttrib(blockAttrib) || !IsDirectAttrib(directAttrib))
        return nullptr;
#if RM2_BLOCK_SSSE3
    if (code == BlockCode::kFastest && HasSsse3BlockDecoders())
        return kSsse3Decoders[blockAttrib - kAttribDXT1][directAttrib];
#endif
    return kDecoders[blockAttrib - kAttribDXT1][directAttrib];
}

} // namespace surface
