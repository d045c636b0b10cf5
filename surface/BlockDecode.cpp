// Block decoding: one pass over the blocks, the palettes of a block packed
// once in the target format, then one table look-up (and for DXT3/DXT5 one
// OR with the pixel's alpha) per pixel. Where the processor has SSSE3 the
// 16-bit targets build the palettes of eight blocks at once and pick the
// pixels by byte shuffles; where it has AVX2 they take sixteen blocks'
// palettes and four blocks' rows per step, and where it has AVX-512 BW
// thirty-two blocks' palettes and eight blocks' rows.
#include "surface/BlockDecode.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "surface/SurfaceFormat.h"

// Byte shuffles from SSSE3, AVX2 and AVX-512 BW, compiled for them function
// by function and chosen at run time by the level platform::CpuCodeInUse()
// gives.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_BLOCK_SSSE3 1
// GCC 12's 512-bit intrinsics start from a self-initialised "undefined"
// register, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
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

template <class T, int kAttrib>
inline void PortableBlock(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    if constexpr (kAttrib == kAttribDXT1)
        Dxt1Block<T>(dst, dstPitch, block);
    else if constexpr (kAttrib == kAttribDXT3)
        Dxt3Block<T>(dst, dstPitch, block);
    else
        Dxt5Block<T>(dst, dstPitch, block);
}

// The top byte of a target's packed alpha, the form in which the vector
// decoders pick alphas: one byte per pixel, widened into the pixel (the 16-bit
// targets), or placed in its top byte (8888).
template <class T>
struct AlphaHighByte {
    using Pixel = uint8_t;
    static constexpr Pixel Alpha(uint32_t a)
    {
        return static_cast<Pixel>(T::Alpha(a) >> (8 * (sizeof(typename T::Pixel) - 1)));
    }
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

#define RM2_AVX2 __attribute__((target("avx2")))

namespace lanes128 {
#define RM2_V __m128i
#define RM2_OP(name) _mm_##name
#define RM2_SI(name) _mm_##name##_si128
#define RM2_REPEAT(pattern) (pattern)
#define RM2_TARGET RM2_SSSE3
#define RM2_MASK_COMPARES 0
#include "surface/BlockDecodeLanes.inc"
} // namespace lanes128

namespace lanes256 {
#define RM2_V __m256i
#define RM2_OP(name) _mm256_##name
#define RM2_SI(name) _mm256_##name##_si256
#define RM2_REPEAT(pattern) _mm256_broadcastsi128_si256(pattern)
#define RM2_TARGET RM2_AVX2
#define RM2_MASK_COMPARES 0
#define RM2_PICK32(table, control) _mm256_permutevar8x32_epi32(table, control)
#define RM2_DWORD_PERM(imm) (imm)
#define RM2_PART_ENTRY0 _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4)
#include "surface/BlockDecodeLanes.inc"
} // namespace lanes256

#define RM2_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace lanes512 {
#define RM2_V __m512i
#define RM2_OP(name) _mm512_##name
#define RM2_SI(name) _mm512_##name##_si512
#define RM2_REPEAT(pattern) _mm512_broadcast_i32x4(pattern)
#define RM2_TARGET RM2_AVX512
#define RM2_MASK_COMPARES 1
#define RM2_PICK32(table, control) _mm512_permutexvar_epi32(control, table)
#define RM2_DWORD_PERM(imm) static_cast<_MM_PERM_ENUM>(imm)
#define RM2_PART_ENTRY0 _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12)
#include "surface/BlockDecodeLanes.inc"
} // namespace lanes512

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

RM2_SSSE3 inline void StoreRows(uint8_t* dst, ptrdiff_t dstPitch, __m128i rows01, __m128i rows23)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), rows01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstPitch), _mm_srli_si128(rows01, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * dstPitch), rows23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * dstPitch), _mm_srli_si128(rows23, 8));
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
        lanes128::Dxt3AlphaBytes<T>(alphas, bytes, unused);
        AddAlpha(bytes, rows01, rows23);
    } else if constexpr (kAttrib == kAttribDXT5) {
        const __m128i indexes = lanes128::AlphaIndexes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
        AddAlpha(_mm_shuffle_epi8(alphas, indexes), rows01, rows23);
    }
    StoreRows(dst, dstPitch, rows01, rows23);
}

// One block with its palettes built by the portable code: the blocks left
// over at the end of a row.
template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3LoneBlock16(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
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

// 8888 takes the portable code for a lone block: its palette is wider than
// one shuffle's source for two blocks, and only the blocks over after the
// groups come here.
template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3LoneBlock(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    if constexpr (std::is_same_v<T, To8888>)
        PortableBlock<T, kAttrib>(dst, dstPitch, block);
    else
        Ssse3LoneBlock16<T, kAttrib>(dst, dstPitch, block);
}

// The palette inputs of eight blocks: DXT1 from the four 16-byte loads that
// hold them, two blocks each; DXT3 and DXT5 from raw, one block each.
template <int kAttrib>
RM2_SSSE3 inline lanes128::Lanes LoadLanes8(const uint8_t* block, const __m128i raw[8])
{
    if constexpr (kAttrib != kAttribDXT1)
        return lanes128::LoadLanes<kAttrib>(raw);
    __m128i w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)),
                                 _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i c03 = _mm_unpacklo_epi64(w[0], w[1]), c47 = _mm_unpacklo_epi64(w[2], w[3]);
    lanes128::Lanes l;
    l.c0 = lanes128::LowHalves(c03, c47);
    l.c1 = lanes128::HighHalves(c03, c47);
    l.a0 = l.a1 = _mm_setzero_si128();
    return l;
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
            lanes128::Dxt3AlphaBytes<T>(_mm_unpacklo_epi64(raw0, raw1), n0, n1);
        } else {
            n0 = _mm_shuffle_epi8(alphas, lanes128::AlphaIndexes(raw0));
            n1 = _mm_shuffle_epi8(alphas, _mm_add_epi8(lanes128::AlphaIndexes(raw1), _mm_set1_epi8(8)));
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
    if constexpr (std::is_same_v<T, To8888>) {
        // One block a register; DXT1 in the high half, where DXT3 keeps its colours.
        __m128i raw[8];
        for (int k = 0; k < 8; ++k)
            raw[k] = kAttrib == kAttribDXT1 ? _mm_castpd_si128(_mm_loadh_pd(_mm_setzero_pd(),
                                                                            reinterpret_cast<const double*>(block + 8 * k)))
                                            : _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        lanes128::Decode8888Loaded<kAttrib>(tile, dstPitch, raw);
    } else {
        __m128i raw[8] = {};
        if constexpr (kAttrib != kAttribDXT1)
            for (int k = 0; k < 8; ++k)
                raw[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        const lanes128::Lanes l = LoadLanes8<kAttrib>(block, raw);
        __m128i pal[4], alpha[4] = {};
        lanes128::ColourPalettes<T, kAttrib == kAttribDXT1>(l, pal);
        if constexpr (kAttrib == kAttribDXT5)
            lanes128::AlphaPalettes<T>(l, alpha);
        for (int k = 0; k < 4; ++k, tile += 8 * sizeof(typename T::Pixel), block += 2 * kStride)
            Ssse3TwoBlocks<T, kAttrib>(tile, dstPitch, block, pal[k], alpha[k], raw[2 * k], raw[2 * k + 1]);
    }
}

// AVX2 for DXT1, DXT3 and DXT5 into the 16-bit targets: the palettes of sixteen
// blocks at once, then four blocks per pass with each tile row of all four
// one 32-byte row. The 256-bit shuffles act on each 128-bit half apart, so
// the sixteen blocks are loaded with blocks 4g, 4g + 1 in the low halves and
// 4g + 2, 4g + 3 in the high halves; after the palette transpose, group g's
// palettes lie in the halves where its pixels go.
RM2_AVX2 inline __m256i LoadTwo(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Eight bytes into the high half of a 128-bit value, the low half zero.
RM2_AVX2 inline __m128i HighQuarter(const uint8_t* p)
{
    return _mm_castpd_si128(_mm_loadh_pd(_mm_setzero_pd(), reinterpret_cast<const double*>(p)));
}

template <class T, int kAttrib>
RM2_AVX2 inline void Avx2SixteenBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block)
{
    if constexpr (std::is_same_v<T, To8888>) {
        // Two neighbouring blocks a register, one per half; DXT1 ones in the
        // high quarter of their half.
        __m256i raw[8];
        for (int k = 0; k < 8; ++k)
            raw[k] = kAttrib == kAttribDXT1
                         ? _mm256_permute4x64_epi64(
                               _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k))),
                               _MM_SHUFFLE(1, 1, 0, 0))
                         : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
        lanes256::Decode8888Loaded<kAttrib>(tile, dstPitch, raw);
    } else {
        __m256i raw[8];
        for (int k = 0; k < 8; ++k) {
            const int first = 4 * (k / 2) + k % 2;
            if constexpr (kAttrib == kAttribDXT1) {
                // An 8-byte block in the high quarter of its half, where a DXT3
                // or DXT5 block keeps its colours: the rest reads the same.
                raw[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(HighQuarter(block + 8 * first)),
                                                 HighQuarter(block + 8 * (first + 2)), 1);
            } else {
                const uint8_t* b = block + 16 * first;
                raw[k] = LoadTwo(b, b + 32);
            }
        }
        lanes256::DecodeLoaded<T, kAttrib>(tile, dstPitch, raw);
    }
}

// AVX-512 the same way with 512-bit registers: the palettes of thirty-two
// blocks at once, then eight blocks per pass. Register k of a group of eight
// blocks holds blocks 0, 2, 4, 6 of the group in its four 16-byte parts (k
// even) or blocks 1, 3, 5, 7 (k odd), so that after the palette transpose
// each part holds the palettes of two neighbouring blocks, where their pixels
// go.
template <class T, int kAttrib>
RM2_AVX512 inline void Avx512ThirtyTwoBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block)
{
    constexpr int kStride = kAttribFormats[kAttrib].unitBytes;
    if constexpr (std::is_same_v<T, To8888>) {
        // Four neighbouring blocks a register, one per part, as for AVX2.
        __m512i raw[8];
        const __m512i twice = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
        for (int k = 0; k < 8; ++k)
            raw[k] = kAttrib == kAttribDXT1
                         ? _mm512_permutexvar_epi64(twice, _mm512_castsi256_si512(_mm256_loadu_si256(
                                                               reinterpret_cast<const __m256i*>(block + 32 * k))))
                         : _mm512_loadu_si512(block + 64 * k);
        lanes512::Decode8888Loaded<kAttrib>(tile, dstPitch, raw);
    } else {
        __m512i raw[8];
        for (int g = 0; g < 4; ++g) {
            const uint8_t* b = block + 8 * kStride * g;
            if constexpr (kAttrib == kAttribDXT1) {
                // Each 8-byte block in both quarters of its part: the high one,
                // where a DXT3 or DXT5 block keeps its colours, makes the rest
                // read the same.
                const __m512i v = _mm512_loadu_si512(b);
                raw[2 * g] = _mm512_unpacklo_epi64(v, v);
                raw[2 * g + 1] = _mm512_unpackhi_epi64(v, v);
            } else {
                const __m512i v0 = _mm512_loadu_si512(b), v1 = _mm512_loadu_si512(b + 64);
                raw[2 * g] = _mm512_shuffle_i64x2(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
                raw[2 * g + 1] = _mm512_shuffle_i64x2(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
            }
        }
        lanes512::DecodeLoaded<T, kAttrib>(tile, dstPitch, raw);
    }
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

// The AVX2 walk: groups of sixteen blocks, then the SSSE3 code for the rest.
template <class T, int kAttrib>
RM2_AVX2 void DecodeSurfaceAvx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW,
                                int blocksH)
{
    constexpr ptrdiff_t kBlockBytes = kAttribFormats[kAttrib].unitBytes;
    constexpr ptrdiff_t kTileBytes = 4 * sizeof(typename T::Pixel);
    for (int j = 0; j < blocksH; ++j, src += srcPitch, dst += 4 * dstPitch) {
        const uint8_t* block = src;
        uint8_t* tile = dst;
        int i = 0;
        for (; i + 16 <= blocksW; i += 16, block += 16 * kBlockBytes, tile += 16 * kTileBytes)
            Avx2SixteenBlocks<T, kAttrib>(tile, dstPitch, block);
        for (; i + 8 <= blocksW; i += 8, block += 8 * kBlockBytes, tile += 8 * kTileBytes)
            Ssse3EightBlocks<T, kAttrib>(tile, dstPitch, block);
        for (; i < blocksW; ++i, block += kBlockBytes, tile += kTileBytes)
            Ssse3LoneBlock<T, kAttrib>(tile, dstPitch, block);
    }
}

// The AVX-512 walk: groups of thirty-two blocks, then the AVX2 walk over
// the columns left at the right.
template <class T, int kAttrib>
RM2_AVX512 void DecodeSurfaceAvx512(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                                    int blocksW, int blocksH)
{
    constexpr ptrdiff_t kBlockBytes = kAttribFormats[kAttrib].unitBytes;
    constexpr ptrdiff_t kTileBytes = 4 * sizeof(typename T::Pixel);
    const int wide = blocksW / 32 * 32;
    for (int j = 0; j < blocksH; ++j)
        for (int i = 0; i < wide; i += 32)
            Avx512ThirtyTwoBlocks<T, kAttrib>(dst + 4 * j * dstPitch + i * kTileBytes, dstPitch,
                                              src + j * srcPitch + i * kBlockBytes);
    if (wide < blocksW)
        DecodeSurfaceAvx2<T, kAttrib>(dst + wide * kTileBytes, dstPitch, src + wide * kBlockBytes, srcPitch,
                                      blocksW - wide, blocksH);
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
// The same table for each vector code.
#define RM2_BLOCK_TABLE(walk)                                                                            \
    {                                                                                                    \
        {&walk<To1555, kAttribDXT1>, &walk<To4444, kAttribDXT1>, &walk<To8888, kAttribDXT1>},             \
            {&walk<To1555, kAttribDXT3>, &walk<To4444, kAttribDXT3>, &walk<To8888, kAttribDXT3>},         \
            {&walk<To1555, kAttribDXT5>, &walk<To4444, kAttribDXT5>, &walk<To8888, kAttribDXT5>},         \
    }
constexpr BlockDecoder kSsse3Decoders[3][3] = RM2_BLOCK_TABLE(DecodeSurfaceSsse3);
constexpr BlockDecoder kAvx2Decoders[3][3] = RM2_BLOCK_TABLE(DecodeSurfaceAvx2);
constexpr BlockDecoder kAvx512Decoders[3][3] = RM2_BLOCK_TABLE(DecodeSurfaceAvx512);
#undef RM2_BLOCK_TABLE
#endif

} // namespace

BlockDecoder FindBlockDecoder(int blockAttrib, int directAttrib, platform::CpuCode code)
{
    if (!IsBlockAttrib(blockAttrib) || !IsDirectAttrib(directAttrib))
        return nullptr;
    const int row = blockAttrib - kAttribDXT1;
    switch (std::min(code, platform::CpuCodeInUse())) {
#if RM2_BLOCK_SSSE3
    case platform::CpuCode::kAvx512:
        return kAvx512Decoders[row][directAttrib];
    case platform::CpuCode::kAvx2:
        return kAvx2Decoders[row][directAttrib];
    case platform::CpuCode::kSsse3:
        return kSsse3Decoders[row][directAttrib];
#endif
    default:
        return kDecoders[row][directAttrib];
    }
}

} // namespace surface
